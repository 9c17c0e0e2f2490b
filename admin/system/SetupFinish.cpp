#include "admin/system/SetupFinish.h"

#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <iterator>

namespace {

struct Step {
    const char* key;  // the session value the step's page sets
    const char* path;
    const char* text;
};

constexpr Step kSteps[] = {
    {"SetupAdmin", "SetupAdmin.srv", "Page 2: the administrator's name and password"},
    {"SetupDomains", "SetupDomains.srv", "Page 3: a local mail domain added"},
    {"SetupConfigure", "SetupConfigure.srv", "Page 4: the host names and ports saved"},
};

}  // namespace

void SetupFinish::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    const bool stepsDone = std::all_of(std::begin(kSteps), std::end(kSteps),
                                       [this](const Step& step) { return IsStepDone(step.key); });
    if (stepsDone) {
        // The frame took out a token that was not the session's own.
        if (request.HasParameter("token") && VerifyToken(request)) {
            m_loginUserId = ConfigureTable::Text(setting::kAdminUsername);
            // The wizard's own session is renewed, so it always has room.
            if (StartLogin(Account::kAdministrator)) {
                ConfigureTable().Update(setting::kSetupWizardComplete, "yes");
            }
        } else {
            SetNotVerified();
        }
    }
}

void SetupFinish::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    if (ConfigureTable::Text(setting::kSetupWizardComplete) == "yes") {
        LoadInto(page, response, "SetupFinishDone.tmpl", "FinishState");
        page = SetTag(page, "Servlet", "Quarantined.srv");
        return;
    }
    LoadInto(page, response, "SetupFinishOpen.tmpl", "FinishState");
    page = SetTag(page, "OpenSteps", OpenSteps());
}

std::string SetupFinish::OpenSteps() const
{
    std::string items;
    for (const Step& step : kSteps) {
        if (!IsStepDone(step.key)) {
            items += "<li><a href=\"/" + std::string(step.path) + "\">" + step.text + "</a></li>\n";
        }
    }
    if (items.empty()) {
        // Every step is done, but the request that came here did not carry
        // the session's token.
        items = "<li><a href=\"/SetupFinish.srv?token=[$Token]\">Page 5: finish the setup</a></li>\n";
    }
    return items;
}
