#pragma once
// Page 3 of the set-up wizard: the local mail domains, added one by one,
// listed with a delete link each; a delete asks once more.

#include "admin/system/SetupPage.h"

class SetupDomains : public SetupPage {
public:
    SetupDomains() : SetupPage("SetupDomains.srv", "SetupDomains", 3, "SetupDomainsForm.tmpl") {}
    Pointer<WebServlet> Clone() override { return MakePointer<SetupDomains>(); }

    // Fills AllDomains with one row per domain in id order.
    void DisplayResults(WebResponse& response, std::string& page);

protected:
    std::vector<const char*> GetActionNames() const override { return {"Delete"}; }
    std::vector<const char*> GetConfirmedActionNames() const override { return {"Delete"}; }
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;
    Question QuestionFor(const std::string& action, const std::string& value) override;
};
