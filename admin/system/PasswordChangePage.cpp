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
    if (!AccountName::IsPrintable(name)) {
        m_feedbackMessage = CheckAccountForm::kUnprintableName;
        return false;
    }
    if (!AccountName::IsShortEnough(name)) {
        m_feedbackMessage = CheckAccountForm::kLongName;
        return false;
    }
    if (m_account.administrator && !UserTable::IsAdministratorName(name) && UserTable().HasName(name)) {
        // Two accounts of one name: the administrator's rights would follow
        // whichever password was typed. (A user row that already shares the
        // current name, left by an older version, can never log in.)
        m_feedbackMessage = kUserName;
        return false;
    }
    m_feedbackMessage = kUpdated;
    m_feedbackMessageType = "Success";
    return true;
}

bool PasswordChangePage::Store(const std::string& name, const std::string& password)
{
    ConfigureTable table;
    return table.Update(*m_account.nameSetting, name) &&
           table.Update(*m_account.passwordSetting, PasswordHash::Hash(password));
}

void PasswordChangePage::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    if (RefusesForm(request, {{m_account.nameField}, {m_account.passwordField}, {"ConfirmPassword"}})) {
        return;
    }
    // Stored trimmed, so no blank at an end has to be typed at the login.
    const std::string name = AccountName::Trimmed(request.GetParameter(m_account.nameField, ""));
    const std::string password = request.GetParameter(m_account.passwordField, "");
    if (CheckPasswordChange(name, password, request.GetParameter("ConfirmPassword", "")) && !Store(name, password)) {
        // Saying "Success" over a lost write would leave the old password in force unnoticed.
        SetFeedback(kNotStored, kError);
    }
}

void PasswordChangePage::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& /*response*/)
{
    page = SetTag(page, m_account.nameField, WebResponse::EscapeHtml(ConfigureTable::Text(*m_account.nameSetting)));
}
