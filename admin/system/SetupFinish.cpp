#include "admin/system/SetupFinish.h"

#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"

void SetupFinish::OnWizardGet(WebRequest& request, WebResponse& response)
{
    if (IsStepDone("SetupAdmin") && IsStepDone("SetupDomains") && IsStepDone("SetupConfigure")) {
        if (VerifyToken(request)) {
            m_loginUserId = ConfigureTable::Text(setting::kAdminUsername);
            StartLogin(Account::kAdministrator);
            ConfigureTable().Update(setting::kSetupWizardComplete, "yes");
        } else {
            SetNotVerified();
        }
    }
    SendDocument(request, response);
}

void SetupFinish::FillPage(std::string& page, WebRequest& request, WebResponse& response)
{
    (void)request;
    (void)response;
    page = SetTag(page, "Servlet", "Quarantined.srv");
}
