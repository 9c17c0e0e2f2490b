#include "admin/system/General.h"

#include "admin/system/CheckAccountForm.h"
#include "database/AccountName.h"
#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/SettingCheck.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr const char* kSenderField = "DigestReportFrom";
constexpr const char* kRefusalField = "SmtpMessage554";
constexpr const char* kLevelField = "LoggingLevel";
constexpr const char* kReportField = "ReportSpamAction";

struct PageRow {
    const char* field;
    const SettingDef& row;
};

// In the order of the form; each is stored when its user changed it.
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
    fields.push_back(SettingsPage::RadioField(kReportField, setting::kReportSpamAction, {"0", "1"}));
    return fields;
}

// What the page shows: every field but the password, each beside a hidden
// field with the value it showed.
std::vector<ShownSettings::Field> ShownFields()
{
    std::vector<ShownSettings::Field> fields;
    for (const PageRow& box : kCheckBoxes) {
        fields.push_back({box.field, box.row, ShownSettings::Kind::kCheckBox});
    }
    for (const PageRow& number : kNumbers) {
        fields.push_back({number.field, number.row, ShownSettings::Kind::kNumber});
    }
    fields.push_back({kLevelField, setting::kLoggingLevel});
    fields.push_back({kSenderField, setting::kDigestReportFrom});
    fields.push_back({kReportField, setting::kReportSpamAction, ShownSettings::Kind::kChoice});
    fields.push_back({kRefusalField, setting::kSmtpMessage554});
    return fields;
}

bool IsNumberRow(const SettingDef* row)
{
    return std::any_of(std::begin(kNumbers), std::end(kNumbers),
                       [row](const PageRow& number) { return &number.row == row; });
}

}  // namespace

void General::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    // The check boxes say "off" by their absence only beside the form's
    // other fields.
    const std::vector<ShownSettings::Field> fields = ShownFields();
    if (RefusesForm(request, FormFields()) || LacksFormFields(request, ShownSettings::MarkNames(fields))) {
        return;
    }
    ShownSettings::Changes changes = PostedChanges(request, fields);
    // The texts are checked by the fields that hold them, before the
    // numbers that only a whole save checks.
    std::vector<SettingCheck::Entry> texts;
    for (const ShownSettings::Change& change : changes) {
        if (change.row == &setting::kDigestReportFrom || change.row == &setting::kSmtpMessage554) {
            texts.push_back({change.row, change.value, change.field});
        }
    }
    if (const std::string refusal = SettingCheck::Refusal(texts); !refusal.empty()) {
        SetFeedback(refusal, kError);
        return;
    }
    // Empty keeps the stored password; blanks alone are no password.
    const std::string password = request.GetParameter("DefaultPassword", "");
    if (!password.empty() && AccountName::IsBlankPassword(password)) {
        SetFeedback(CheckAccountForm::kNoPassword, kError);
        return;
    }
    bool numbersRead = true;
    for (ShownSettings::Change& change : changes) {
        if (IsNumberRow(change.row)) {
            numbersRead = CheckNumberRange(change.value, *change.row, change.field) && numbersRead;
        }
    }
    // The shared account's password is only replaced when a new one is typed,
    // and kept as its hash like every other password.
    if (!password.empty()) {
        changes.push_back({"DefaultPassword", &setting::kUserPassword, PasswordHash::Hash(password), std::nullopt});
    }
    if (!numbersRead) {
        RefuseNumbers();
    } else if (Store(changes, kUpdatedGeneral)) {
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
    FillShown(page, ShownFields());
}
