#include "admin/system/SystemConfig.h"

#include "database/ConfigureTable.h"
#include "database/SettingCheck.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr int kNotImplemented = 501;

struct NetworkSetting {
    const char* field;
    const SettingDef& row;
};

constexpr NetworkSetting kNetwork[] = {
    {"ProxyHostname", setting::kProxyHostname}, {"ProxyPort", setting::kProxyPort},
    {"MtaHostname", setting::kMtaHostname},     {"MtaPort", setting::kMtaPort},
    {"WebHostname", setting::kWebHostname},     {"WebPort", setting::kWebPort},
};

std::vector<const char*> NetworkFields()
{
    std::vector<const char*> fields;
    for (const NetworkSetting& setting : kNetwork) {
        fields.push_back(setting.field);
    }
    return fields;
}

}  // namespace

bool SystemConfig::IsSecret(const std::string& name)
{
    // A name of no row that sounds like a secret stays unread too.
    const std::string lower = ToLower(name);
    return SettingsTable::IsSecret(name, SettingStore::kDatabase) || lower.find("key") != std::string::npos ||
           lower.find("secret") != std::string::npos;
}

bool SystemConfig::IsEditable(const std::string& name)
{
    return SettingsTable::IsEditable(name);
}

void SystemConfig::RemoteActions(WebRequest& request, WebResponse& response, const std::string& action)
{
    const std::string name = request.GetParameter("name", "");
    const std::string value = request.GetParameter("value", "");
    std::string answer = kFailedAnswer;
    if (action == "get") {
        if (!IsSecret(name)) {
            answer = "{\"remoteActionResponse\":\"get\", \"" + WebResponse::EscapeJson(name) + "\":\"" +
                     WebResponse::EscapeJson(ConfigureTable::Get(name, "")) + "\"}";
        }
    } else if (action == "set") {
        answer = Set(name, value);
    } else {
        response.SendError(kNotImplemented,
                           "This method SystemConfig::DoRemoteAction(" + action + ") is not yet implemented.",
                           WebResponse::ErrorForm::kJson);
        return;
    }
    response.SendJson(answer);
}

void SystemConfig::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    if (LacksFormField(request, NetworkFields())) {
        return;
    }
    const Saved saved = SaveNetwork(NetworkRequest(request), kUpdated);
    SetFeedback(saved.feedback, saved.stored ? kSuccess : kError);
}

std::vector<SettingCheck::Entry> SystemConfig::NetworkRequest(const WebRequest& request)
{
    std::vector<SettingCheck::Entry> entries;
    for (const NetworkSetting& setting : kNetwork) {
        entries.push_back({&setting.row, request.GetParameter(setting.field, ""), setting.field});
    }
    return entries;
}

SystemConfig::Saved SystemConfig::SaveNetwork(const std::vector<SettingCheck::Entry>& request, const char* updated)
{
    // A value that cannot work would stop the mail at the next start:
    // nothing is stored unless every one of them can.
    bool movesListener = false;
    ConfigureTable::Values values;
    for (const SettingCheck::Entry& entry : request) {
        movesListener = movesListener || (entry.row->name != setting::kMtaHostname.name &&
                                          entry.row->name != setting::kMtaPort.name &&
                                          entry.value != ConfigureTable::Text(*entry.row));
        values.emplace_back(entry.row->name, entry.value);
    }
    ConfigureTable::Checked written = SettingCheck::Store(request, values);
    if (!written.refusal.empty()) {
        return {false, std::move(written.refusal)};
    }
    if (!written.stored) {
        return {false, kNotStored};
    }
    return {true, std::string(updated) + (movesListener ? kAtNextStart : "")};
}

std::string SystemConfig::Set(const std::string& name, const std::string& value)
{
    if (!IsEditable(name)) {
        return kFailedAnswer;
    }
    // The check of the page that shows the setting, with its text.
    const SettingDef* row = SettingsTable::Find(name, SettingStore::kDatabase);
    const ConfigureTable::Checked written = SettingCheck::Store({{row, value, name}}, {{name, value}});
    if (!written.refusal.empty()) {
        return "{\"remoteActionResponse\":\"failed\", \"message\":\"" + WebResponse::EscapeJson(written.refusal) +
               "\"}";
    }
    return written.stored ? "{\"remoteActionResponse\":\"success\"}" : kFailedAnswer;
}

void SystemConfig::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& /*response*/)
{
    for (const NetworkSetting& setting : kNetwork) {
        page = SetTag(page, setting.field, WebResponse::EscapeHtml(ConfigureTable::Shown(setting.row)));
    }
}
