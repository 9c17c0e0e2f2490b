/*
 * Clears caches and grey-listing friends on request, and takes posted settings through checking to
 * storage. PostedChanges collects the fields to write, CheckNumberRange puts defaults in place of
 * unusable numbers, and Store writes the collected changes in one checked update and reports the
 * outcome. Replacement notes gather in m_replaced, so number checks have to run before Store for
 * its feedback to mention them.
 */
#include "admin/system/SettingsPage.h"

#include "database/ConfigureTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/QuarantinedTable.h"
#include "database/SettingCheck.h"
#include "engine/NativeQPVFilter.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/WholeNumber.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <optional>

namespace {

constexpr const char* kClearAllCache = "ClearAllCache";
constexpr const char* kClearGreyListingFriends = "ClearGreyListingFriends";
const std::vector<const char*> kClearActions = {kClearAllCache, kClearGreyListingFriends};
constexpr const char* kDigits = "0123456789";

}  // namespace

std::vector<const char*> SettingsPage::GetActionNames() const
{
    return kClearActions;
}

// Every action other than kClearAllCache falls through to the grey-listing question, so a new name
// in kClearActions needs its own branch here.
Login::Question SettingsPage::QuestionFor(const std::string& action, const std::string& value)
{
    if (value != "1") {
        return {};  // clears nothing
    }
    if (action == kClearAllCache) {
        return {"Clear all caches? They fill again from the database as mail passes.", "Clear"};
    }
    return {"Clear the grey-listing friends? Their mail is grey-listed again.", "Clear"};
}

void SettingsPage::RefuseUnasked(const std::string& /*action*/, const std::string& /*value*/)
{
    // Only "1" clears; any other value names nothing to clear.
}

void SettingsPage::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    // The two actions exclude each other: a request carrying both with "1" clears the caches and
    // leaves the friends alone.
    if (request.GetParameter(kClearAllCache, "") == "1") {
        NativeQPVFilter::ClearCache();
        NativeQPVFilter::ClearIPCache();
        if (QuarantinedTable::IsCacheEnabled()) {
            QuarantinedTable::ClearCache();
        }
        SetFeedback(kCachesCleared, kSuccess);
    } else if (request.GetParameter(kClearGreyListingFriends, "") == "1") {
        ClearGreyListingFriends();
        SetFeedback(kFriendsCleared, kSuccess);
    }
}

// True means value is usable, not that it is what was posted: with range 1 to 10 and default "5",
// "50" comes back as "5" with true, while "7 days" stays as it is with false.
bool SettingsPage::CheckNumberRange(std::string& value, const std::string& defaultValue, int minimum, int maximum)
{
    // Another form of a number ("+7", "07", " 7", "7 days") is refused
    // rather than guessed at; a number out of range, or a value without a
    // digit, gets the default, which the feedback names.
    if (!value.empty() && !WholeNumber::IsPlain(value) && value.find_first_of(kDigits) != std::string::npos) {
        return false;
    }
    if (!WholeNumber::Read(value, minimum, maximum)) {
        value = defaultValue;
    }
    return true;
}

bool SettingsPage::CheckNumberRange(std::string& value, const SettingDef& row, const char* field)
{
    // The other overload overwrites value in place, so this copy is what reveals a replacement and
    // lets the note quote the original input.
    const std::string posted = value;
    if (!CheckNumberRange(value, std::string(row.Shown()), row.minimum, row.maximum)) {
        return false;
    }
    if (value != posted) {
        const std::string shown = posted.empty() ? "an empty value" : posted;
        m_replaced += StringFormat(kReplaced, field, shown.c_str(), row.minimum, row.maximum, value.c_str()).ToString();
    }
    return true;
}

ZarnWebServlet::FormField SettingsPage::RadioField(const char* field, const SettingDef& row,
                                                   std::vector<const char*> offered)
{
    const std::string stored = ConfigureTable::Shown(row);
    // Has to be worked out before offered is moved into the result. With "3" stored and "0" and
    // "1" offered, no choice matches and the last member becomes true.
    const bool shownTicked = std::any_of(offered.begin(), offered.end(),
                                         [&stored](const char* choice) { return stored == choice; });
    return {field, std::move(offered), !shownTicked};
}

bool SettingsPage::Store(const ShownSettings::Changes& changes, const char* updated)
{
    // With nothing to write the table is not touched, yet this counts as success and still reports
    // replaced numbers.
    if (changes.empty()) {
        SetFeedback(updated + m_replaced, kSuccess);
        return true;
    }
    // The table's own check, for every value the post changes from what is
    // stored.
    const auto check = [&changes](const ConfigureTable::Stored& stored) {
        std::vector<SettingCheck::Entry> entries;
        for (const ShownSettings::Change& change : changes) {
            // A value equal to the stored one makes no entry, so it is not put before
            // SettingCheck.
            if (change.value != stored(*change.row)) {
                entries.push_back({change.row, change.value, change.field});
            }
        }
        return SettingCheck::Refusal(entries, stored);
    };
    const ConfigureTable::Checked written =
        ConfigureTable().UpdateChecked(ShownSettings::Values(changes), check, ShownSettings::Shown(changes));
    // Changed settings are reported ahead of a refusal, so when both are present the user sees
    // only the former.
    if (!written.changed.empty()) {
        SetFeedback(ShownSettings::ChangedText(changes, written.changed), kError);
        return false;
    }
    if (!written.refusal.empty()) {
        SetFeedback(written.refusal, kError);
        return false;
    }
    SetFeedback(written.stored ? updated + m_replaced : kNotStored, written.stored ? kSuccess : kError);
    return written.stored;
}

ShownSettings::Changes SettingsPage::PostedChanges(const WebRequest& request,
                                                   const std::vector<ShownSettings::Field>& fields)
{
    ShownSettings::Changes changes;
    for (const ShownSettings::Field& field : fields) {
        std::string value = request.GetParameter(field.name, "");
        switch (field.kind) {
            case ShownSettings::Kind::kCheckBox:
                value = CheckBox(value);
                break;
            case ShownSettings::Kind::kChoice:
                // An absent choice takes the value ShownOf finds in the request, or an empty
                // string when there is none.
                if (!request.HasParameter(field.name)) {
                    value = ShownSettings::ShownOf(request, field).value_or("");
                }
                break;
            case ShownSettings::Kind::kNumber:
                if (!WholeNumber::IsPlain(value) ||
                    !WholeNumber::Read(value, field.row.minimum, field.row.maximum).has_value()) {
                    // An unusable number such as "07" goes in through Always, bypassing
                    // AddIfChanged. The continue is essential: value has been moved from, and the
                    // call after the switch would use it again.
                    changes.push_back(ShownSettings::Always(request, field, std::move(value)));
                    continue;
                }
                break;
            case ShownSettings::Kind::kText:
                break;
        }
        ShownSettings::AddIfChanged(changes, request, field, std::move(value));
    }
    return changes;
}

void SettingsPage::FillShown(std::string& page, const std::vector<ShownSettings::Field>& fields)
{
    page = SetTag(page, "ShownFields", ShownSettings::HiddenFields(fields));
}

void SettingsPage::RefuseNumbers()
{
    SetFeedback(kNotANumber, kError);
}

void SettingsPage::ClearGreyListingFriends()
{
    GrayListingFriendsTable friends;
    friends.ClearAll();
}

void SettingsPage::ApplyLoggingLevel()
{
    // Takes the level from the configuration, not from the request, so a newly posted level has to
    // be stored first.
    fwk::Logger::SetMinimumLevel(ConfigureTable::Int(setting::kLoggingLevel));
}

void SettingsPage::FillChecked(std::string& page, const std::string& tag, const SettingDef& row)
{
    // Any stored value but "1" fills the tag with nothing, leaving the box unticked.
    page = SetTag(page, tag, ConfigureTable::Shown(row) == "1" ? "checked" : "");
}
