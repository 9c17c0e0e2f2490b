#pragma once
// The mail users' accounts: a list under letter headings with edit and
// delete links, and a form that adds a user or changes the one edited.
// Passwords are never put into the page: an addition asks for the password,
// a change stores what was typed, and a change with empty password fields
// keeps the stored one. Names are trimmed, and no two accounts may look
// alike (AccountName): the administrator's name and another user's are
// refused in any letter case. A delete asks once more. An id that is no
// number of an int, is negative or names no user changes nothing and says
// so; the active box takes only the value a browser sends for it.

#include "database/UserItem.h"
#include "web/AdminPage.h"

class UsersAdmin : public AdminPage {
public:
    static constexpr const char* kBadNumber = "Please choose a user from the list....";
    static constexpr const char* kNotStored = "The user could not be stored....";
    static constexpr const char* kAdministratorName = "That name belongs to the administrator; choose another....";
    static constexpr const char* kNameTaken = "That name belongs to another user; choose another....";

    // Administrator only.
    static constexpr Settings kSettings = {"UsersAdmin",     false, false, "SelectedStyleSettings", false,
                                           "Settings->Users"};

    UsersAdmin() : AdminPage("UsersAdmin.srv", kSettings) {}

    Pointer<WebServlet> Clone() override { return MakePointer<UsersAdmin>(); }

    void DisplayResults(WebResponse& response, std::string& page);
    static Pointer<UserItem> FindUser(int userId);

protected:
    std::vector<const char*> GetActionNames() const override;
    std::vector<const char*> GetConfirmedActionNames() const override { return GetActionNames(); }
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void RefuseUnasked(const std::string& action, const std::string& value) override;

private:
    // Stores the posted account; sets the feedback.
    void SaveAccount(int userId);
    // Deletes the user of the id text, when there is one; sets the feedback.
    void DeleteUser(const std::string& id);

    std::string m_userName;
    std::string m_password;
    std::string m_email;
    std::string m_alias;
    std::string m_active;
    std::string m_index = "0";
};
