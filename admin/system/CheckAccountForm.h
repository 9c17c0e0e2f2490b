#pragma once
// The check of a user name, a password and its confirmation, shared by the
// user accounts page and the setup wizard's administrator page.

#include <string>

class CheckAccountForm {
public:
    static constexpr const char* kNoUsername = "Please enter a username....";
    static constexpr const char* kNoPassword = "Please enter a password....";
    static constexpr const char* kMismatch = "Passwords do not match....";
    // For the pages that name an account (AccountName).
    static constexpr const char* kUnprintableName =
        "A name may not hold control or invisible characters; choose another....";
    static constexpr const char* kLongName = "A name may have at most 64 characters; choose another....";

    // Sets the page's feedback message and type either way; true when the
    // three are acceptable. keepsPassword: an existing account is changed,
    // so empty password fields are accepted (its stored password stays).
    static bool Check(const std::string& name, const std::string& password, const std::string& confirmation,
                      std::string& feedbackMessage, std::string& feedbackMessageType, bool keepsPassword = false);
};
