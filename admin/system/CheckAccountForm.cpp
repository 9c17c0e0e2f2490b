/*
 * Checks a typed name, password and confirmation in that order and stops at the first failure,
 * leaving its message in the feedback.
 */
#include "admin/system/CheckAccountForm.h"

#include "database/AccountName.h"

bool CheckAccountForm::Check(const std::string& name, const std::string& password, const std::string& confirmation,
                             std::string& feedbackMessage, std::string& feedbackMessageType, bool keepsPassword)
{
    feedbackMessageType = "Error";
    if (AccountName::IsBlank(name)) {
        feedbackMessage = kNoUsername;
        return false;
    }
    // Both fields left empty keep a stored password; blanks alone are none.
    if (AccountName::IsBlankPassword(password) && !(keepsPassword && password.empty() && confirmation.empty())) {
        feedbackMessage = kNoPassword;
        return false;
    }
    // Two empty fields let through by keepsPassword are equal and pass here too; the caller must
    // then keep the stored password instead of writing an empty one.
    if (password != confirmation) {
        feedbackMessage = kMismatch;
        return false;
    }
    feedbackMessageType = "Success";
    feedbackMessage = "Success";
    return true;
}
