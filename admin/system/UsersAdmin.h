#pragma once
// The mail users' accounts: a list under letter headings with edit and
// delete links, one page of users at a time with links to the pages before
// and after, and a form that adds a user or changes the one edited.
// Passwords are never put into the page: an addition asks for the password,
// a change stores what was typed, and a change with empty password fields
// keeps the stored one. Names are trimmed, and no two accounts may look
// alike (AccountName): the administrator's name and another user's are
// refused in any letter case. A delete asks once more. An id that is no
// number of an int, is negative or names no user changes nothing and says
// so; the active box takes only the value a browser sends for it.
// A change writes only the fields its user changed from what the form
// showed (hidden fields beside them, as on the settings pages): what
// another writer stored meanwhile in the others stays, and a field both
// changed is refused by its name, nothing stored. The form is drawn from
// the file. A delete question carries every field the edit form shows of
// the user (name, password mark, e-mail address, aliases, Active box): the
// delete removes the user only while each still holds what it showed.

#include "database/UserItem.h"
#include "database/UserTable.h"
#include "web/AdminPage.h"

#include <optional>
#include <string>
#include <vector>

class UsersAdmin : public AdminPage {
public:
    static constexpr const char* kBadNumber = "Please choose a user from the list....";
    static constexpr const char* kNotStored = "The user could not be stored....";
    static constexpr const char* kBadOffset = "Invalid page offset";
    // The list shows this many users at a time, with links to the pages
    // before and after.
    static constexpr int kPageSize = 50;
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
    void SaveAccount(const WebRequest& request, int userId);
    // Deletes the user of the id text, when there is one, while the user
    // still holds what the question showed; sets the feedback.
    void DeleteUser(const WebRequest& request, const std::string& id);
    // The fields of the edited user the post changed from what its form
    // showed, with the values to store.
    std::vector<UserTable::Edit> Edits(const WebRequest& request, const UserItem& user,
                                       const std::optional<std::string>& password, const std::string& alias) const;

    // The texts as posted, before they are trimmed and lowered.
    struct Posted {
        std::string userName;
        std::string email;
        std::string alias;
    };
    Posted m_request;

    std::string m_userName;
    std::string m_password;
    std::string m_email;
    std::string m_alias;
    std::string m_active;
    std::string m_index = "0";
    // The first user of the list's page, counted from 0.
    int m_offset = 0;
};
