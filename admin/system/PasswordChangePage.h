#pragma once
// The common work of the two pages that change a name and password pair of
// the configure table: the form check, the write (the password as its
// hash) and the page with the stored name. The password is never shown.

#include "framework/SettingsTable.h"
#include "web/Login.h"

#include <string>

class PasswordChangePage : public Login {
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

    PasswordChangePage(std::string path, const Account& account)
        : Login(std::move(path), false, account.heading), m_account(account)
    {
    }

    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

    // Sets the feedback; true when the change may be written. The name is
    // given trimmed; names compare as AccountName::LookAlike does.
    bool CheckPasswordChange(const std::string& name, const std::string& password, const std::string& confirmation);

private:
    bool Store(const std::string& name, const std::string& password);

    Account m_account;
};
