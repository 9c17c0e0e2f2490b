#include "admin/system/SetupAdmin.h"

#include "admin/system/CheckAccountForm.h"
#include "admin/system/PasswordChangePage.h"
#include "database/AccountName.h"
#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

void SetupAdmin::OnWizardGet(WebRequest& request, WebResponse& response)
{
    std::string page;
    DoDocument(page, request, response);
    page = SetTag(page, "MessageType", "");
    response.Send(page, true);
}

void SetupAdmin::OnWizardPost(WebRequest& request, WebResponse& response)
{
    const std::string name = AccountName::Trimmed(request.GetParameter("AdminUsername", ""));
    const std::string password = request.GetParameter("AdminPassword", "");
    const std::string confirm = request.GetParameter("ConfirmPassword", "");
    std::string page;
    if (CheckAccountForm(name, password, confirm)) {
        ConfigureTable table;
        const bool stored = table.Update(setting::kAdminUsername, name) &&
                            table.Update(setting::kAdminPassword, PasswordHash::Hash(password));
        if (stored) {
            SetSessionValue("SetupAdmin", kDone);
            m_feedbackMessage = "Successfully updated system details";
            m_feedbackMessageType = "Success";
        } else {
            SetSessionValue("SetupAdmin", kFailed);
            m_feedbackMessage = "Failed to update system details";
            m_feedbackMessageType = "Error";
        }
        DoDocument(page, request, response);
        page = SetTag(page, "MessageType", m_feedbackMessageType);
    } else {
        // Built before the step changes: a refusal after an accepted post
        // still shows the way on.
        DoDocument(page, request, response);
        SetSessionValue("SetupAdmin", kFailed);
    }
    page = SetTag(page, "AdminUsername", WebResponse::EscapeHtml(name));
    response.Send(page, true);
}

void SetupAdmin::FillPage(std::string& page, WebRequest& request, WebResponse& response)
{
    (void)request;
    AddPrevNext(page, response, "SetupAdmin", "SetupStart.srv", "SetupDomains.srv");
    page = SetTag(page, "AdminUsername", WebResponse::EscapeHtml(ConfigureTable::Text(setting::kAdminUsername)));
}

bool SetupAdmin::CheckAccountForm(const std::string& name, const std::string& password, const std::string& confirm)
{
    m_feedbackMessageType = "Error";
    if (name.empty()) {
        m_feedbackMessage = "Please enter a username....";
        return false;
    }
    if (password.empty()) {
        m_feedbackMessage = "Please enter a password....";
        return false;
    }
    if (password != confirm) {
        m_feedbackMessage = "Passwords do not match....";
        return false;
    }
    if (!AccountName::IsPrintable(name)) {
        m_feedbackMessage = CheckAccountForm::kUnprintableName;
        return false;
    }
    if (!UserTable::IsAdministratorName(name) && UserTable().HasName(name)) {
        // The administrator and a mail user may not share a name.
        m_feedbackMessage = PasswordChangePage::kUserName;
        return false;
    }
    m_feedbackMessageType.clear();
    return true;
}
