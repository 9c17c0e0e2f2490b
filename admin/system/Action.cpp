#include "admin/system/Action.h"

#include "database/ConfigureTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr const char* kBayesianMaxDefault = "100";
constexpr int kBayesianMaxMinimum = 10;
constexpr int kBayesianMaxMaximum = 500;

}  // namespace

void Action::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (!IsLoggedIn(m_usersAllowed)) {
        Login::DoPost(request, response);
        return;
    }
    if (RefuseUnverifiedPost(request, response) || AnswerConfirmedClear(request, response)) {
        return;
    }
    const std::string action = request.GetParameter("Action", ConfigureTable::Get("Action", "0"));
    std::string bayesianMax =
        request.GetParameter("BayesianMax", ConfigureTable::Get("bayesian_max", kBayesianMaxDefault));
    const std::string grayListing = CheckBox(request.GetParameter("GrayListing", ""));
    const Settings settings = {
        {"Action", action},
        {"use_spf", CheckBox(request.GetParameter("UseSPF", ""))},
        {"gray_listing", grayListing},
        {"use_bayesian", CheckBox(request.GetParameter("UseBayesian", ""))},
    };
    if (!CheckNumberRange(bayesianMax, kBayesianMaxDefault, kBayesianMaxMinimum, kBayesianMaxMaximum)) {
        RefuseNumbers();
        SendDocument(request, response);
        return;
    }
    Settings all = settings;
    all.emplace_back("bayesian_max", bayesianMax);
    if (Store(all)) {
        if (grayListing == "0") {
            ClearGreyListingFriends();
        }
        ApplyLoggingLevel();
    }
    SendDocument(request, response);
}

void Action::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    BuildLayout(page, request, response, "");
    LoadInto(page, response, "ActionForm.tmpl", "MainForm");
    LoadInto(page, response, "SelectedStyle.tmpl", "SelectedStyleSettings");
    page = SetTag(page, "FeedbackMessage", WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
    FillChecked(page, "UseAutoCrashReportChecked", "use_auto_report", "1");
    page = SetTag(page, "Checked" + ConfigureTable::Get("Action", "0"), "checked");
    FillChecked(page, "UseSPFChecked", "use_spf", "1");
    FillChecked(page, "GrayListingChecked", "gray_listing", "1");
    FillChecked(page, "UseBayesianChecked", "use_bayesian", "0");
    page =
        SetTag(page, "BayesianMax", WebResponse::EscapeHtml(ConfigureTable::Get("bayesian_max", kBayesianMaxDefault)));
}
