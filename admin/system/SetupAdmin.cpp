#include "admin/system/SetupAdmin.h"

#include "admin/system/CheckAccountForm.h"
#include "admin/system/PasswordChangePage.h"
#include "admin/system/ShownSettings.h"
#include "database/AccountName.h"
#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <vector>

namespace {

// The administrator's rows, each beside a hidden field with what the page
// was drawn from (the password as a mark only).
std::vector<ShownSettings::Field> AdminFields()
{
    return {{"AdminUsername", setting::kAdminUsername}, {"AdminPassword", setting::kAdminPassword}};
}

}  // namespace

void SetupAdmin::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::string name = AccountName::Trimmed(request.GetParameter("AdminUsername", ""));
    const std::string password = request.GetParameter("AdminPassword", "");
    const std::string confirm = request.GetParameter("ConfirmPassword", "");
    m_postedName = name;
    m_wasDone = IsStepDone("SetupAdmin");
    const std::vector<ShownSettings::Field> fields = AdminFields();
    if (!CheckAccountForm(name, password, confirm) || LacksFormFields(request, ShownSettings::MarkNames(fields))) {
        SetSessionValue("SetupAdmin", kFailed);
        return;
    }
    m_wasDone = false;
    // Both rows are written: neither may have been changed by another
    // holder of the set-up code since this page was drawn.
    const std::string hash = PasswordHash::Hash(password);
    const ShownSettings::Changes changes = {ShownSettings::Always(request, fields[0], name),
                                            ShownSettings::Always(request, fields[1], hash)};
    const UserTable::AdministratorWrite written =
        UserTable().SetAdministrator(name, hash, ShownSettings::Shown(changes));
    if (const char* refusal = PasswordChangePage::AdministratorNameRefusal(written.check)) {
        SetSessionValue("SetupAdmin", kFailed);
        SetFeedback(refusal, kError);
        return;
    }
    if (!written.changed.empty()) {
        SetSessionValue("SetupAdmin", kFailed);
        SetFeedback(ShownSettings::ChangedText(changes, written.changed), kError);
        return;
    }
    if (!written.stored) {
        SetSessionValue("SetupAdmin", kFailed);
        SetFeedback("Failed to update system details", kError);
        return;
    }
    SetSessionValue("SetupAdmin", kDone);
    SetFeedback("Successfully updated system details", kSuccess);
}

void SetupAdmin::FillPage(std::string& page, WebRequest& request, WebResponse& response)
{
    (void)request;
    AddPrevNext(page, response, "SetupAdmin", "SetupStart.srv", "SetupDomains.srv", m_wasDone);
    const std::string name = m_postedName ? *m_postedName : ConfigureTable::Text(setting::kAdminUsername);
    page = SetTag(page, "AdminUsername", WebResponse::EscapeHtml(name));
    page = SetTag(page, "ShownFields", ShownSettings::HiddenFields(AdminFields()));
}

bool SetupAdmin::CheckAccountForm(const std::string& name, const std::string& password, const std::string& confirm)
{
    m_feedbackMessageType = "Error";
    if (AccountName::IsBlank(name)) {
        m_feedbackMessage = "Please enter a username....";
        return false;
    }
    if (AccountName::IsBlankPassword(password)) {
        m_feedbackMessage = "Please enter a password....";
        return false;
    }
    if (password != confirm) {
        m_feedbackMessage = "Passwords do not match....";
        return false;
    }
    // The password page's own check of the administrator's name.
    if (const char* refusal = PasswordChangePage::AdministratorNameRefusal(UserTable().CheckAdministratorName(name))) {
        m_feedbackMessage = refusal;
        return false;
    }
    m_feedbackMessageType.clear();
    return true;
}
