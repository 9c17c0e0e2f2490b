#pragma once
// The administrator's self-check: on request it probes the SMTP proxy, the
// MTA and the cloud service, and looks at the local domains, the
// administrator's password and SPF lookups, showing a result and a piece
// of advice per row. A POST answers at once with a waiting page that
// reloads itself to run the checks with a GET.

#include "web/AdminPage.h"

#include <functional>
#include <string>

class Check : public AdminPage {
public:
    static constexpr int kRows = 7;
    static constexpr int kConnectTimeoutMs = 30000;
    // Names the domain whose SPF record row 7 looks up; empty (the default)
    // leaves the row unchecked, so the page asks no outside name.
    static constexpr const char* kCloudNotConfigured =
        "The cloud service is not configured (qpv_url in the settings file is empty)";

    // Administrator only.
    static constexpr Settings kSettings = {"Check", false, false, "SelectedStyleSettings", false, "Status->Self-check"};

    Check() : AdminPage("Check.srv", kSettings) {}

    Pointer<WebServlet> Clone() override;

    void DoZARNCheck(std::string& page);
    void DoMTACheck(std::string& page);
    void DoVantrelCheck(std::string& page);
    void DoDomainCheck(std::string& page);
    void DoAdminAccountCheck(std::string& page);
    void DoSPFCheck(std::string& page);

protected:
    // The checks reach out to the MTA, the cloud service and DNS: only the
    // page's own refresh starts them.
    std::vector<const char*> GetActionNames() const override { return {"CheckCount"}; }
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    // What the page shows in its form: nothing (a refused post), the start
    // button with the rows (checked on the refresh), or the waiting page.
    enum class Shown { kNothing, kChecks, kWaiting };

    static void FillRow(std::string& page, int row, const std::string& result, const std::string& solution);
    static void FillAllRows(std::string& page, const std::string& result, const std::string& solution);
    // Runs gather, logging any failure under the method's name.
    static void Guarded(const char* method, const std::function<void()>& gather);
    // The first line the peer sends, after which "QUIT" when sayQuit; ""
    // when nothing came.
    static std::string Greeting(const std::string& host, const std::string& port, bool sayQuit);

    Shown m_shown = Shown::kNothing;
    std::string m_count;
};
