#include "admin/system/SetupFinish.h"

#include "database/ConfigureTable.h"
#include "framework/DateTime.h"

void SetupFinish::OnWizardGet(WebRequest& request, WebResponse& response)
{
    if (IsStepDone("SetupAdmin") && IsStepDone("SetupDomains") && IsStepDone("SetupConfigure")) {
        SetSessionValue("LoginTime", fwk::DateTime::Now().ToValueString());
        SetSessionValue("LoginUserid", ConfigureTable::Get("admin_username", ""));
        ConfigureTable().Update("SetupWizardComplete", "yes");
    }
    SendDocument(request, response);
}

void SetupFinish::FillPage(std::string& page, WebRequest& request, WebResponse& response)
{
    (void)request;
    (void)response;
    page = SetTag(page, "Servlet", "Quarantined.srv");
}
