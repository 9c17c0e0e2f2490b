/*
 * Changes a stored name and password pair from a posted form. PostActions trims the name, has
 * CheckPasswordChange judge the input and calls Store only when it passes; both leave their
 * outcome in the shared feedback fields. The administrator's account goes through UserTable for
 * check and write, other accounts through plain name rules and ConfigureTable.
 */
#include "admin/system/PasswordChangePage.h"

#include "admin/system/CheckAccountForm.h"
#include "database/AccountName.h"
#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

bool PasswordChangePage::CheckPasswordChange(const std::string& name, const std::string& password,
                                             const std::string& confirmation)
{
    // Set up front so that each refusal below only needs its message; the end of the method turns
    // it to Success.
    m_feedbackMessageType = "Error";
    if (AccountName::IsBlank(name)) {
        m_feedbackMessage = kNoUsername;
        return false;
    }
    if (AccountName::IsBlankPassword(password)) {
        m_feedbackMessage = kNoPassword;
        return false;
    }
    if (password != confirmation) {
        m_feedbackMessage = kMismatch;
        return false;
    }
    if (m_account.administrator) {
        if (const char* refusal = AdministratorNameRefusal(UserTable().CheckAdministratorName(name))) {
            m_feedbackMessage = refusal;
            return false;
        }
    } else if (!AccountName::IsPrintable(name)) {
        m_feedbackMessage = CheckAccountForm::kUnprintableName;
        return false;
    } else if (!AccountName::IsShortEnough(name)) {
        m_feedbackMessage = CheckAccountForm::kLongName;
        return false;
    }
    // The success text is set before anything is written, so Store must replace it whenever the
    // write is refused or fails.
    m_feedbackMessage = kUpdated;
    m_feedbackMessageType = "Success";
    return true;
}

const char* PasswordChangePage::AdministratorNameRefusal(UserTable::NameCheck check)
{
    switch (check) {
        case UserTable::NameCheck::kEmpty:
            return kNoUsername;
        case UserTable::NameCheck::kUnprintable:
            return CheckAccountForm::kUnprintableName;
        case UserTable::NameCheck::kTooLong:
            return CheckAccountForm::kLongName;
        // Two accounts of one name: the administrator's rights would follow
        // whichever password was typed.
        case UserTable::NameCheck::kTaken:
        case UserTable::NameCheck::kAdministrator:
            return kUserName;
        // A free name leaves the switch and gives null, which the callers take as no refusal.
        case UserTable::NameCheck::kFree:
            break;
    }
    return nullptr;
}

bool PasswordChangePage::Store(const std::string& name, const std::string& password)
{
    // Both branches below pass on this hash, not the typed password.
    const std::string hash = PasswordHash::Hash(password);
    if (m_account.administrator) {
        // Checked again with the write: a user may have taken a look-alike
        // name since.
        const UserTable::AdministratorWrite written = UserTable().SetAdministrator(name, hash);
        if (const char* refusal = AdministratorNameRefusal(written.check)) {
            SetFeedback(refusal, kError);
            return false;
        }
        if (!written.stored) {
            // Saying "Success" over a lost write would leave the old password in force unnoticed.
            SetFeedback(kNotStored, kError);
        }
        return written.stored;
    }
    // Name and hash go in one call, so that a new name is not left paired with the old password.
    if (!ConfigureTable().UpdateAll({{std::string(m_account.nameSetting->name), name},
                                     {std::string(m_account.passwordSetting->name), hash}})) {
        SetFeedback(kNotStored, kError);
        return false;
    }
    return true;
}

void PasswordChangePage::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    if (RefusesForm(request, {{m_account.nameField}, {m_account.passwordField}, {"ConfirmPassword"}})) {
        return;
    }
    // Stored trimmed, so no blank at an end has to be typed at the login.
    const std::string name = AccountName::Trimmed(request.GetParameter(m_account.nameField, ""));
    // Unlike the name, the password is taken exactly as typed, blanks at its ends included.
    const std::string password = request.GetParameter(m_account.passwordField, "");
    if (CheckPasswordChange(name, password, request.GetParameter("ConfirmPassword", ""))) {
        (void)Store(name, password);
    }
}

void PasswordChangePage::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& /*response*/)
{
    // Filled from the stored setting and not from the post, so a refused change shows the name
    // still in force.
    page = SetTag(page, m_account.nameField, WebResponse::EscapeHtml(ConfigureTable::Text(*m_account.nameSetting)));
}
