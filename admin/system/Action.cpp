#include "admin/system/Action.h"

#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

void Action::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    // The check boxes say "off" by their absence only beside the text field.
    if (RefusesForm(request, {{"BayesianMax"}, RadioField("Action", setting::kAction, {"0", "1"})})) {
        return;
    }
    // No mode ticked (none was shown ticked, the stored one is no choice) keeps it.
    const std::string action = request.GetParameter("Action", ConfigureTable::Shown(setting::kAction));
    std::string bayesianMax = request.GetParameter("BayesianMax", "");
    const std::string grayListing = CheckBox(request.GetParameter("GrayListing", ""));
    const Settings settings = {
        {std::string(setting::kAction.name), action},
        {std::string(setting::kUseSpf.name), CheckBox(request.GetParameter("UseSPF", ""))},
        {std::string(setting::kGrayListing.name), grayListing},
        {std::string(setting::kUseBayesian.name), CheckBox(request.GetParameter("UseBayesian", ""))},
    };
    if (!CheckNumberRange(bayesianMax, setting::kBayesianMax, "BayesianMax")) {
        RefuseNumbers();
        return;
    }
    Settings all = settings;
    all.emplace_back(setting::kBayesianMax.name, bayesianMax);
    if (Store(all)) {
        if (grayListing == "0") {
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
}
