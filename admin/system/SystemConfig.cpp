#include "admin/system/SystemConfig.h"

#include "database/ConfigureTable.h"
#include "database/SettingCheck.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>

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

std::vector<const char*> FieldNames()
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
    if (LacksFormField(request, FieldNames()) || LacksFormFields(request, ShownSettings::MarkNames(NetworkFields()))) {
        return;
    }
    const Saved saved = SaveNetwork(NetworkChanges(request), kUpdated);
    SetFeedback(saved.feedback, saved.stored ? kSuccess : kError);
}

std::vector<ShownSettings::Field> SystemConfig::NetworkFields()
{
    std::vector<ShownSettings::Field> fields;
    for (const NetworkSetting& setting : kNetwork) {
        fields.push_back({setting.field, setting.row});
    }
    return fields;
}

ShownSettings::Changes SystemConfig::NetworkChanges(const WebRequest& request)
{
    ShownSettings::Changes changes;
    for (const ShownSettings::Field& field : NetworkFields()) {
        ShownSettings::AddIfChanged(changes, request, field, request.GetParameter(field.name, ""));
    }
    return changes;
}

SystemConfig::Saved SystemConfig::SaveNetwork(const ShownSettings::Changes& changes, const char* updated)
{
    if (changes.empty()) {
        return {true, updated};
    }
    // A value that cannot work would stop the mail at the next start:
    // nothing is stored unless every one of them can.
    bool movesListener = false;
    for (const ShownSettings::Change& change : changes) {
        movesListener = movesListener ||
                        (change.row->name != setting::kMtaHostname.name && change.row->name != setting::kMtaPort.name &&
                         change.value != ConfigureTable::Text(*change.row));
    }
    // The six checked together, as the form names them: a field its user
    // left alone stands for the value stored when the check reads it.
    const auto check = [&changes](const ConfigureTable::Stored& stored) {
        std::vector<SettingCheck::Entry> request;
        for (const ShownSettings::Field& field : NetworkFields()) {
            const auto change = std::find_if(changes.begin(), changes.end(),
                                             [&field](const auto& each) { return each.row == &field.row; });
            request.push_back({&field.row, change != changes.end() ? change->value : stored(field.row), field.name});
        }
        return SettingCheck::Refusal(request, stored);
    };
    ConfigureTable::Checked written =
        ConfigureTable().UpdateChecked(ShownSettings::Values(changes), check, ShownSettings::Shown(changes));
    if (!written.changed.empty()) {
        return {false, ShownSettings::ChangedText(changes, written.changed)};
    }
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
    page = SetTag(page, "ShownFields", ShownSettings::HiddenFields(NetworkFields()));
}
