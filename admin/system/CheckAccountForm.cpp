#include "admin/system/CheckAccountForm.h"

bool CheckAccountForm::Check(const std::string& name, const std::string& password, const std::string& confirmation,
                             std::string& feedbackMessage, std::string& feedbackMessageType, bool keepsPassword)
{
    feedbackMessageType = "Error";
    if (name.empty()) {
        feedbackMessage = kNoUsername;
        return false;
    }
    if (password.empty() && !(keepsPassword && confirmation.empty())) {
        feedbackMessage = kNoPassword;
        return false;
    }
    if (password != confirmation) {
        feedbackMessage = kMismatch;
        return false;
    }
    feedbackMessageType = "Success";
    feedbackMessage = "Success";
    return true;
}
