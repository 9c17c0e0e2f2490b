#include "admin/system/Action.h"

#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <vector>

namespace {

constexpr const char* kActionField = "Action";
constexpr const char* kBayesianMaxField = "BayesianMax";

// What the page shows, each field beside a hidden field with the value it
// showed; the error-log reports are only shown here.
std::vector<ShownSettings::Field> ShownFields()
{
    return {
        {kActionField, setting::kAction, ShownSettings::Kind::kChoice},
        {"UseSPF", setting::kUseSpf, ShownSettings::Kind::kCheckBox},
        {"GrayListing", setting::kGrayListing, ShownSettings::Kind::kCheckBox},
        {"UseBayesian", setting::kUseBayesian, ShownSettings::Kind::kCheckBox},
        {kBayesianMaxField, setting::kBayesianMax, ShownSettings::Kind::kNumber},
    };
}

}  // namespace

void Action::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    // The check boxes say "off" by their absence only beside the text field.
    const std::vector<ShownSettings::Field> fields = ShownFields();
    if (RefusesForm(request, {{kBayesianMaxField}, RadioField(kActionField, setting::kAction, {"0", "1"})}) ||
        LacksFormFields(request, ShownSettings::MarkNames(fields))) {
        return;
    }
    ShownSettings::Changes changes = PostedChanges(request, fields);
    for (ShownSettings::Change& change : changes) {
        if (change.row == &setting::kBayesianMax &&
            !CheckNumberRange(change.value, setting::kBayesianMax, change.field)) {
            RefuseNumbers();
            return;
        }
    }
    if (Store(changes)) {
        // Grey listing off, as stored now, empties the friends on every save.
        if (ConfigureTable::Text(setting::kGrayListing) == "0") {
            ClearGreyListingFriends();
        }
        ApplyLoggingLevel();
    }
}

void Action::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& /*response*/)
{
    FillChecked(page, "UseAutoCrashReportChecked", setting::kUseAutoReport);
    page = SetTag(page, "Checked" + ConfigureTable::Shown(setting::kAction), "checked");
    FillChecked(page, "UseSPFChecked", setting::kUseSpf);
    FillChecked(page, "GrayListingChecked", setting::kGrayListing);
    FillChecked(page, "UseBayesianChecked", setting::kUseBayesian);
    page = SetTag(page, "BayesianMax", WebResponse::EscapeHtml(ConfigureTable::Shown(setting::kBayesianMax)));
    FillShown(page, ShownFields());
}
