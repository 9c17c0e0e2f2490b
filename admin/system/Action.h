#pragma once
// The filter actions: pass-through mode, SPF, grey listing, the Bayesian
// filter and its corpus limit. Switching grey listing off empties its
// friends.

#include "admin/system/SettingsPage.h"

class Action : public SettingsPage {
public:
    Action() : SettingsPage("Action.srv", "Action", "Settings->Filter actions") {}

    Pointer<WebServlet> Clone() override { return MakePointer<Action>(); }

protected:
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;
};
