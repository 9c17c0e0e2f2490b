#pragma once
// Page 2 of the set-up wizard: the administrator's user name and password
// (stored as a hash).

#include "admin/system/SetupPage.h"

#include <optional>

class SetupAdmin : public SetupPage {
public:
    SetupAdmin() : SetupPage("SetupAdmin.srv", "SetupAdmin", 2, "SetupAdminForm.tmpl") {}
    Pointer<WebServlet> Clone() override { return MakePointer<SetupAdmin>(); }

protected:
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    // Sets the feedback; true for a name with a password equal to its
    // confirmation.
    bool CheckAccountForm(const std::string& name, const std::string& password, const std::string& confirm);

    // The name of a post, shown in place of the stored one.
    std::optional<std::string> m_postedName;
    // A refusal after an accepted post still shows the way on.
    bool m_wasDone = false;
};
