#pragma once
// The common work of the two pages that change a name and password pair of
// the configure table: the form check, the write (the password as its
// hash) and the page with the stored name. The password is never shown.

#include "database/UserTable.h"
#include "framework/SettingsTable.h"
#include "web/AdminPage.h"

#include <string>

class PasswordChangePage : public AdminPage {
public:
    struct Account {
        const char* className;  // names the form template and the 501 text
        const char* nameField;  // form field and placeholder of the name
        const char* passwordField;
        const SettingDef* nameSetting;
        const SettingDef* passwordSetting;
        bool selectedStyle;  // loads SelectedStyle.tmpl
        // The administrator's account: it may not take a mail user's name.
        bool administrator;
        const char* heading;  // the page's own
    };

    static constexpr const char* kNoUsername = "Please enter a username....";
    static constexpr const char* kNoPassword = "Please enter a password....";
    static constexpr const char* kMismatch = "Passwords do not match....";
    static constexpr const char* kUpdated = "Successfully updated system details";
    static constexpr const char* kNotStored = "The system details could not be stored";
    static constexpr const char* kUserName = "That name belongs to a mail user; choose another....";

    // Administrator only.
    PasswordChangePage(std::string path, const Account& account)
        : AdminPage(std::move(path),
                    {account.className, false, false, account.selectedStyle ? "SelectedStyleSettings" : nullptr, false,
                     account.heading}),
          m_account(account)
    {
    }

    // Sets the feedback; true when the change may be written. The name is
    // given trimmed; names compare as AccountName::LookAlike does.
    bool CheckPasswordChange(const std::string& name, const std::string& password, const std::string& confirmation);

    // What the pages say of a name that cannot be the administrator's
    // (UserTable::CheckAdministratorName); null for a free one. The
    // wizard's administrator page and this one give the same answers.
    [[nodiscard]] static const char* AdministratorNameRefusal(UserTable::NameCheck check);

protected:
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    // The name and the password's hash in one write; false with the
    // feedback set when refused or not stored.
    bool Store(const std::string& name, const std::string& password);

    Account m_account;
};
