#include "admin/system/SetupConfigure.h"

#include "admin/system/SystemConfig.h"
#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

void SetupConfigure::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::vector<ShownSettings::Field> fields = SystemConfig::NetworkFields();
    std::vector<const char*> names;
    for (const ShownSettings::Field& field : fields) {
        names.push_back(field.name);
    }
    if (LacksFormField(request, names) || LacksFormFields(request, ShownSettings::MarkNames(fields))) {
        return;
    }
    // The System page's own check and save.
    const SystemConfig::Saved saved =
        SystemConfig::SaveNetwork(SystemConfig::NetworkChanges(request), SystemConfig::kUpdated);
    m_feedbackMessage = saved.feedback;
    m_feedbackMessageType = saved.stored ? "Success" : "Error";
    if (saved.stored) {
        SetSessionValue("SetupConfigure", kDone);
    }
}

void SetupConfigure::FillPage(std::string& page, WebRequest& request, WebResponse& response)
{
    (void)request;
    // Finishing logs in as the administrator: the link carries the token.
    AddPrevNext(page, response, "SetupConfigure", "SetupDomains.srv", "SetupFinish.srv?token=[$Token]");
    const std::vector<ShownSettings::Field> fields = SystemConfig::NetworkFields();
    for (const ShownSettings::Field& field : fields) {
        page = SetTag(page, field.name, WebResponse::EscapeHtml(ConfigureTable::Shown(field.row)));
    }
    page = SetTag(page, "ShownFields", ShownSettings::HiddenFields(fields));
}
