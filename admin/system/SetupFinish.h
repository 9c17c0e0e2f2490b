#pragma once
// Page 5 of the set-up wizard: with the administrator, domain and
// configuration steps done in this session, a GET with the session's token
// logs the session in as the administrator and marks the installation as
// set up. Until then the page names the steps still open, each a link to
// its page, and completes nothing.

#include "admin/system/SetupPage.h"

class SetupFinish : public SetupPage {
public:
    SetupFinish() : SetupPage("SetupFinish.srv", "", 5, "SetupFinishForm.tmpl") {}
    Pointer<WebServlet> Clone() override { return MakePointer<SetupFinish>(); }

protected:
    // The link's token is its action: it finishes.
    std::vector<const char*> GetActionNames() const override { return {"token"}; }
    void GetActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    // One list item per step not done in this session, in their order.
    std::string OpenSteps() const;
};
