#include "admin/system/General.h"

#include "admin/system/CheckAccountForm.h"
#include "database/AccountName.h"
#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/SettingCheck.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr const char* kSenderField = "DigestReportFrom";
constexpr const char* kRefusalField = "SmtpMessage554";
constexpr const char* kLevelField = "LoggingLevel";

struct PageRow {
    const char* field;
    const SettingDef& row;
};

// In the order of the form; every one is stored on each save.
constexpr PageRow kCheckBoxes[] = {
    {"UseAutoCrashReport", setting::kUseAutoReport},
    {"DigestReport", setting::kDigestReport},
    {"DigestReportGrey", setting::kDigestReportGrey},
    {"DigestReportVantrel", setting::kDigestReportVantrel},
    {"DigestReportRBL", setting::kDigestReportRbl},
    {"DigestReportBlack", setting::kDigestReportBlack},
    {"DigestReportCustom", setting::kDigestReportCustom},
    {"DigestReportBayesian", setting::kDigestReportBayesian},
    {"UseRejected", setting::kUseRejected},
    {"IncludeReason554", setting::kIncludeReason554},
    {"UseExpireLogin", setting::kUseExpireLogin},
    {"UseReportSpam", setting::kUseReportSpam},
};

// In the order they are checked.
constexpr PageRow kNumbers[] = {
    {"ViewBodyMax", setting::kViewBodyMax},
    {"DigestReportTime", setting::kDigestReportTime},
    {"ExpireLoginMinutes", setting::kExpireLoginMinutes},
    {"HousekeepingQuaratine", setting::kHousekeepingQuaratine},
    {"HousekeepingGrayListing", setting::kHousekeepingGraylisting},
    {"HousekeepingGrayListingFriends", setting::kHousekeepingGraylistingFriends},
    {"HousekeepingDelivered", setting::kHousekeepingDelivered},
    {"HousekeepingTracked", setting::kHousekeepingTracked},
    {"HousekeepingBayesian", setting::kHousekeepingBayesian},
};

// The fields the form always posts: its numbers, its texts, the log
// level's choice (the password field is left empty to keep the password)
// and the report choice while one of its choices is stored.
std::vector<ZarnWebServlet::FormField> FormFields()
{
    std::vector<ZarnWebServlet::FormField> fields;
    for (const PageRow& number : kNumbers) {
        fields.push_back({number.field});
    }
    fields.push_back({kLevelField, {"0", "1", "2", "3", "4", "5"}});
    fields.push_back({kSenderField});
    fields.push_back({kRefusalField});
    fields.push_back(SettingsPage::RadioField("ReportSpamAction", setting::kReportSpamAction, {"0", "1"}));
    return fields;
}

}  // namespace

void General::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    // The check boxes say "off" by their absence only beside the form's
    // other fields.
    if (RefusesForm(request, FormFields())) {
        return;
    }
    // The texts are checked by the fields that hold them, before the
    // numbers that only a whole save checks.
    const std::string sender = request.GetParameter(kSenderField, "");
    const std::string refusalText = request.GetParameter(kRefusalField, "");
    const std::string refusal = SettingCheck::Refusal(
        {{&setting::kDigestReportFrom, sender, kSenderField}, {&setting::kSmtpMessage554, refusalText, kRefusalField}});
    if (!refusal.empty()) {
        SetFeedback(refusal, kError);
        return;
    }
    // Empty keeps the stored password; blanks alone are no password.
    const std::string password = request.GetParameter("DefaultPassword", "");
    if (!password.empty() && AccountName::IsBlankPassword(password)) {
        SetFeedback(CheckAccountForm::kNoPassword, kError);
        return;
    }
    Settings settings;
    for (const PageRow& box : kCheckBoxes) {
        settings.emplace_back(box.row.name, CheckBox(request.GetParameter(box.field, "")));
    }
    bool numbersRead = true;
    for (const PageRow& number : kNumbers) {
        std::string value = request.GetParameter(number.field, "");
        numbersRead = CheckNumberRange(value, number.row, number.field) && numbersRead;
        settings.emplace_back(number.row.name, value);
    }
    // An offered level is stored as chosen, the lowest too.
    settings.emplace_back(setting::kLoggingLevel.name, request.GetParameter(kLevelField, ""));
    settings.emplace_back(setting::kDigestReportFrom.name, sender);
    // No choice ticked (none was shown ticked) keeps the stored one.
    settings.emplace_back(setting::kReportSpamAction.name,
                          request.GetParameter("ReportSpamAction", ConfigureTable::Shown(setting::kReportSpamAction)));
    settings.emplace_back(setting::kSmtpMessage554.name, refusalText);
    // The shared account's password is only replaced when a new one is typed,
    // and kept as its hash like every other password.
    if (!password.empty()) {
        settings.emplace_back(setting::kUserPassword.name, PasswordHash::Hash(password));
    }
    if (!numbersRead) {
        RefuseNumbers();
    } else if (Store(settings, kUpdatedGeneral)) {
        ApplyLoggingLevel();
    }
}

void General::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& /*response*/)
{
    for (const PageRow& box : kCheckBoxes) {
        FillChecked(page, std::string(box.field) + "Checked", box.row);
    }
    for (const PageRow& number : kNumbers) {
        page = SetTag(page, number.field, WebResponse::EscapeHtml(ConfigureTable::Shown(number.row)));
    }
    page = SetTag(page, "Selected" + ConfigureTable::Shown(setting::kLoggingLevel), "selected");
    page = SetTag(page, "ReportSpamChecked" + ConfigureTable::Shown(setting::kReportSpamAction), "checked");
    page = SetTag(page, "DigestReportFrom", WebResponse::EscapeHtml(ConfigureTable::Shown(setting::kDigestReportFrom)));
    page = SetTag(page, "SmtpMessage554", WebResponse::EscapeHtml(ConfigureTable::Shown(setting::kSmtpMessage554)));
}
