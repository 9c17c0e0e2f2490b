#pragma once
// The general settings: error-log reports, log level, the shared user
// account's password, report-spam link, body preview, digest report, the
// 554 refusal text, login expiry and housekeeping ages.

#include "admin/system/SettingsPage.h"

class General : public SettingsPage {
public:
    General() : SettingsPage("General.srv", "General", "Settings->General") {}

    Pointer<WebServlet> Clone() override { return MakePointer<General>(); }
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;
};
