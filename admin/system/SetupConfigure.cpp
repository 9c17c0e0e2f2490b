#include "admin/system/SetupConfigure.h"

#include "admin/system/SystemConfig.h"
#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

struct Field {
    const char* name;  // form field and tag
    const SettingDef& row;
};

// In the order they are stored and shown.
constexpr Field kFields[] = {
    {"ProxyHostname", setting::kProxyHostname}, {"ProxyPort", setting::kProxyPort},
    {"MtaHostname", setting::kMtaHostname},     {"MtaPort", setting::kMtaPort},
    {"WebHostname", setting::kWebHostname},     {"WebPort", setting::kWebPort},
};

}  // namespace

void SetupConfigure::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    std::vector<const char*> names;
    for (const Field& field : kFields) {
        names.push_back(field.name);
    }
    if (LacksFormField(request, names)) {
        return;
    }
    // The System page's own check and save.
    const SystemConfig::Saved saved = SystemConfig::SaveNetwork(SystemConfig::NetworkRequest(request), SystemConfig::kUpdated);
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
    for (const Field& field : kFields) {
        page = SetTag(page, field.name, WebResponse::EscapeHtml(ConfigureTable::Shown(field.row)));
    }
}
