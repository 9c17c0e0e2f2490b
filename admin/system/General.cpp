#include "admin/system/General.h"

#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

struct CheckBoxRow {
    const char* field;
    const char* key;
    const char* shownDefault;
};

// In the order of the form; every one is stored on each save.
constexpr CheckBoxRow kCheckBoxes[] = {
    {"UseAutoCrashReport", "use_auto_report", "1"},
    {"DigestReport", "digest_report", "0"},
    {"DigestReportGrey", "digest_report_grey", "1"},
    {"DigestReportVantrel", "digest_report_vantrel", "1"},
    {"DigestReportRBL", "digest_report_rbl", "1"},
    {"DigestReportBlack", "digest_report_black", "1"},
    {"DigestReportCustom", "digest_report_custom", "1"},
    {"DigestReportBayesian", "digest_report_bayesian", "1"},
    {"UseRejected", "use_rejected", "1"},
    {"IncludeReason554", "include_reason_554", "0"},
    {"UseExpireLogin", "use_expire_login", "1"},
    {"UseReportSpam", "use_report_spam", "0"},
};

struct NumberRow {
    const char* field;
    const char* key;
    const char* defaultValue;
    int minimum;
    int maximum;
};

// In the order they are checked.
constexpr NumberRow kNumbers[] = {
    {"ViewBodyMax", "view_body_max", "200", 100, 500},
    {"DigestReportTime", "digest_report_time", "24", 1, 24},
    {"LoggingLevel", "logging_level", "2", 0, 5},
    {"ExpireLoginMinutes", "expire_login_minutes", "10", 3, 60},
    {"HousekeepingQuaratine", "housekeeping_quaratine", "7", 1, 30},
    {"HousekeepingGrayListing", "housekeeping_graylisting", "7", 1, 30},
    {"HousekeepingGrayListingFriends", "housekeeping_graylisting_friends", "35", 1, 35},
    {"HousekeepingDelivered", "housekeeping_delivered", "7", 1, 30},
    {"HousekeepingTracked", "housekeeping_tracked", "7", 1, 30},
    {"HousekeepingBayesian", "housekeeping_bayesian", "30", 20, 60},
};

constexpr const char* kDefault554 = "Rejected, possibly spam.";

}  // namespace

void General::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (!IsLoggedIn(m_usersAllowed)) {
        Login::DoPost(request, response);
        return;
    }
    if (RefuseUnverifiedPost(request, response) || AnswerConfirmedClear(request, response)) {
        return;
    }
    Settings settings;
    for (const CheckBoxRow& row : kCheckBoxes) {
        settings.emplace_back(row.key, CheckBox(request.GetParameter(row.field, "")));
    }
    bool numbersRead = true;
    for (const NumberRow& row : kNumbers) {
        std::string value = request.GetParameter(row.field, row.defaultValue);
        numbersRead = CheckNumberRange(value, row.defaultValue, row.minimum, row.maximum) && numbersRead;
        settings.emplace_back(row.key, value);
    }
    std::string sender = request.GetParameter("DigestReportFrom", kNoReplyAddress);
    if (!IsValidEmail(sender)) {
        sender = kNoReplyAddress;
    }
    settings.emplace_back("digest_report_from", sender);
    settings.emplace_back("report_spam_action", request.GetParameter("ReportSpamAction", "0"));
    settings.emplace_back("smtp_message_554", request.GetParameter("SmtpMessage554", kDefault554));
    // The shared account's password is only replaced when a new one is typed,
    // and kept as its hash like every other password.
    const std::string password = request.GetParameter("DefaultPassword", "");
    if (!password.empty()) {
        settings.emplace_back("user_password", PasswordHash::Hash(password));
    }
    if (!numbersRead) {
        RefuseNumbers();
    } else if (Store(settings)) {
        ApplyLoggingLevel();
    }
    SendDocument(request, response);
}

void General::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    BuildLayout(page, request, response, "");
    LoadInto(page, response, "GeneralForm.tmpl", "MainForm");
    page = SetTag(page, "FeedbackMessage", WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
    LoadInto(page, response, "SelectedStyle.tmpl", "SelectedStyleSettings");
    for (const CheckBoxRow& row : kCheckBoxes) {
        FillChecked(page, std::string(row.field) + "Checked", row.key, row.shownDefault);
    }
    for (const NumberRow& row : kNumbers) {
        if (std::string(row.field) != "LoggingLevel") {
            page = SetTag(page, row.field, WebResponse::EscapeHtml(ConfigureTable::Get(row.key, row.defaultValue)));
        }
    }
    page = SetTag(page, "Selected" + ConfigureTable::Get("logging_level", "2"), "selected");
    page = SetTag(page, "ReportSpamChecked" + ConfigureTable::Get("report_spam_action", "0"), "checked");
    page = SetTag(page, "DigestReportFrom",
                  WebResponse::EscapeHtml(ConfigureTable::Get("digest_report_from", kNoReplyAddress)));
    page =
        SetTag(page, "SmtpMessage554", WebResponse::EscapeHtml(ConfigureTable::Get("smtp_message_554", kDefault554)));
}
