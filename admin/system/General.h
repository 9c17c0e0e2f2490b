#pragma once
// The general settings: error-log reports, log level, the shared user
// account's password, report-spam link, body preview, digest report, the
// 554 refusal text, login expiry and housekeeping ages. A digest sender
// that is no mailbox (Mailbox), a 554 text that does not fit a reply line
// or a log level the form does not offer is refused and nothing stored.

#include "admin/system/SettingsPage.h"
#include "database/SettingCheck.h"

class General : public SettingsPage {
public:
    static constexpr const char* kNotASender = SettingCheck::kNotASender;

    static constexpr const char* kUpdatedGeneral = "Successfully updated general settings";

    General() : SettingsPage("General.srv", "General", "Settings->General") {}

    Pointer<WebServlet> Clone() override { return MakePointer<General>(); }

protected:
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;
};
