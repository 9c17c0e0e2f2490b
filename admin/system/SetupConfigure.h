#pragma once
// Page 4 of the set-up wizard: host names and ports of the SMTP proxy, the
// MTA and the web server.

#include "admin/system/SetupPage.h"

class SetupConfigure : public SetupPage {
public:
    SetupConfigure() : SetupPage("SetupConfigure.srv", "SetupConfigure", 4, "SetupConfigForm.tmpl") {}
    Pointer<WebServlet> Clone() override { return MakePointer<SetupConfigure>(); }

protected:
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;
};
