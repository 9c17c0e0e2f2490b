#pragma once
// Page 1 of the set-up wizard: the welcome page, leading to page 2. While
// the wizard is open it asks a browser that has not shown the set-up code
// for it; the frame (AdminPage) takes the code's post.

#include "admin/system/SetupPage.h"

class SetupStart : public SetupPage {
public:
    SetupStart() : SetupPage("SetupStart.srv", "", 1, "SetupStartForm.tmpl") {}
    Pointer<WebServlet> Clone() override { return MakePointer<SetupStart>(); }

protected:
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;
};
