#include "admin/system/SystemConfig.h"

#include "database/ConfigureTable.h"
#include "framework/StringUtils.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr int kNotImplemented = 501;

struct NetworkSetting {
    const char* field;
    const char* key;
    const char* shownDefault;
    const char* postedDefault;
    bool port;
};

constexpr NetworkSetting kNetwork[] = {
    {"ProxyHostname", "proxy_hostname", "", "", false},      {"ProxyPort", "proxy_port", "25", "25", true},
    {"MtaHostname", "mta_hostname", "", "localhost", false}, {"MtaPort", "mta_port", "26", "26", true},
    {"WebHostname", "web_hostname", "", "", false},          {"WebPort", "web_port", "4044", "4044", true},
};

// The settings of this page, the general settings and the filter actions.
constexpr std::string_view kEditable[] = {
    "proxy_hostname",
    "proxy_port",
    "mta_hostname",
    "mta_port",
    "web_hostname",
    "web_port",
    "use_auto_report",
    "logging_level",
    "report_spam_action",
    "view_body_max",
    "digest_report",
    "digest_report_time",
    "digest_report_from",
    "digest_report_grey",
    "digest_report_vantrel",
    "digest_report_rbl",
    "digest_report_black",
    "digest_report_custom",
    "digest_report_bayesian",
    "use_rejected",
    "smtp_message_554",
    "include_reason_554",
    "use_expire_login",
    "expire_login_minutes",
    "housekeeping_quaratine",
    "housekeeping_graylisting",
    "housekeeping_graylisting_friends",
    "housekeeping_delivered",
    "housekeeping_tracked",
    "housekeeping_bayesian",
    "use_report_spam",
    "Action",
    "use_spf",
    "gray_listing",
    "use_bayesian",
    "bayesian_max",
};

}  // namespace

bool SystemConfig::IsSecret(const std::string& name)
{
    const std::string lower = ToLower(name);
    return lower.find("password") != std::string::npos || lower.find("key") != std::string::npos ||
           lower.find("secret") != std::string::npos;
}

bool SystemConfig::IsEditable(const std::string& name)
{
    return std::find(std::begin(kEditable), std::end(kEditable), name) != std::end(kEditable);
}

void SystemConfig::DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action)
{
    Bind(request, response);
    if (!IsLoggedIn(m_usersAllowed)) {
        Login::DoRemoteAction(request, response, action);
        return;
    }
    if (RefuseUnverifiedRemoteAction(request, response)) {
        return;
    }
    const std::string name = request.GetParameter("name", "");
    const std::string value = request.GetParameter("value", "");
    std::string answer = kFailedAnswer;
    if (action == "get") {
        if (!IsSecret(name)) {
            answer = "{\"remoteActionResponse\":\"get\", \"" + WebResponse::EscapeJson(name) + "\":\"" +
                     WebResponse::EscapeJson(ConfigureTable::Get(name, "")) + "\"}";
        }
    } else if (action == "set") {
        if (IsEditable(name) && ConfigureTable().Update(name, value)) {
            answer = "{\"remoteActionResponse\":\"success\"}";
        }
    } else {
        response.SendError(kNotImplemented,
                           "This method SystemConfig::DoRemoteAction(" + action + ") is not yet implemented.",
                           WebResponse::ErrorForm::kJson);
        return;
    }
    response.SendJson(answer);
}

void SystemConfig::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (AnswerLoginInstead(request, response, m_usersAllowed)) {
        return;
    }
    SendDocument(request, response);
}

void SystemConfig::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (!IsLoggedIn(m_usersAllowed)) {
        Login::DoPost(request, response);
        return;
    }
    if (RefuseUnverifiedPost(request, response)) {
        return;
    }
    bool stored = true;
    ConfigureTable table;
    for (const NetworkSetting& setting : kNetwork) {
        std::string value = request.GetParameter(setting.field, setting.postedDefault);
        if (setting.port && !IsNumeric(value)) {
            value = setting.postedDefault;
        }
        stored = table.Update(setting.key, value) && stored;
    }
    m_feedbackMessage = stored ? kUpdated : "The system configuration could not be stored....";
    m_feedbackMessageType = stored ? "Success" : "Error";
    SendDocument(request, response);
}

void SystemConfig::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SendError(kNotImplemented, "This method (SystemConfig::DoHead) is not yet implemented.");
}

void SystemConfig::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    BuildLayout(page, request, response, "");
    LoadInto(page, response, "SystemConfigForm.tmpl", "MainForm");
    page = SetTag(page, "FeedbackMessage", WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
    for (const NetworkSetting& setting : kNetwork) {
        page = SetTag(page, setting.field,
                      WebResponse::EscapeHtml(ConfigureTable::Get(setting.key, setting.shownDefault)));
    }
    LoadInto(page, response, "SelectedStyle.tmpl", "SelectedStyleSettings");
}
