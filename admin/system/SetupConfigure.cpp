#include "admin/system/SetupConfigure.h"

#include "database/ConfigureTable.h"
#include "database/SettingCheck.h"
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
    for (const Field& field : kFields) {
        const std::string refusal = SettingCheck::Refusal(field.row, request.GetParameter(field.name, ""), field.name);
        if (!refusal.empty()) {
            m_feedbackMessage = refusal;
            m_feedbackMessageType = "Error";
            return;
        }
    }
    ConfigureTable table;
    bool stored = true;
    table.BeginTransaction();
    try {
        for (const Field& field : kFields) {
            stored = table.Update(field.row, request.GetParameter(field.name, "")) && stored;
        }
        table.CommitTransaction();
    } catch (...) {
        table.RollbackTransaction();
        throw;
    }
    if (stored) {
        m_feedbackMessage = "Successfully updated system configuration";
        m_feedbackMessageType = "Success";
        SetSessionValue("SetupConfigure", kDone);
    } else {
        m_feedbackMessage = "Failed to update system configuration";
        m_feedbackMessageType = "Error";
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
