#include "admin/system/SetupFinish.h"

#include "database/ConfigureTable.h"

void SetupFinish::OnWizardGet(WebRequest& request, WebResponse& response)
{
    if (IsStepDone("SetupAdmin") && IsStepDone("SetupDomains") && IsStepDone("SetupConfigure")) {
        if (VerifyToken(request)) {
            m_loginUserId = ConfigureTable::Get("admin_username", "");
            StartLogin(Account::kAdministrator);
            ConfigureTable().Update("SetupWizardComplete", "yes");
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
