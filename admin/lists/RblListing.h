#pragma once
// The page of the DNS block lists asked about each mail: every zone with its
// kind (looked up by the client's address or by the host names of the
// mail's links) and an on/off switch, a form that adds a zone, and a delete
// link. Administrator only. A change moves the list's change count, so the
// next mail is asked against the changed zones.
//
// A clone serves one request on one connection thread.

#include "database/SqlLite.h"
#include "web/AdminPage.h"

#include <string>

class RblListing : public AdminPage {
public:
    static constexpr const char* kInvalidType = "Invalid list type";
    // A state sent back by the list that is no plain number.
    static constexpr const char* kInvalidState = "Invalid state";
    static constexpr const char* kAlreadyListed = "Failed. The zone is listed already";
    static constexpr const char* kInvalidZone =
        "Failed. A zone is a host name of letters, digits, hyphens and dots, such as zen.example.org";
    static constexpr const char* kNotStored = "Failed. The zone could not be stored";
    static constexpr const char* kActiveLabel = "<img src=\"images/active-on.png\" title=\"active\" alt=\"active\" />";
    static constexpr const char* kInactiveLabel =
        "<img src=\"images/active-off.png\" title=\"inactive\" alt=\"inactive\" />";

    RblListing();

    Pointer<WebServlet> Clone() override;

    void DisplayResults(WebResponse& response, std::string& page);
    void DeleteRbl(const std::string& zone);
    void ToggleActive(const std::string& zone, int active);

    // The value of the row's first column of that name; empty without one.
    [[nodiscard]] static std::string GetColumn(const SqlRow& row, const std::string& name);
    // The column as a decimal integer; the default when it is empty or no
    // number.
    [[nodiscard]] static int GetColumnInt(const SqlRow& row, int defaultValue, const std::string& name);

protected:
    std::vector<const char*> GetActionNames() const override { return {"Delete", "ActiveStateLink"}; }
    std::vector<const char*> GetConfirmedActionNames() const override { return {"Delete"}; }
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;
};
