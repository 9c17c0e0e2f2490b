#include "web/ZarnWebDynamicContentHandler.h"

#include "database/ConfigureTable.h"
#include "database/ListChangeWatch.h"
#include "framework/Config.h"
#include "framework/SettingsTable.h"

Pointer<WebServlet> ZarnWebDynamicContentHandler::GetServlet(const std::string& path)
{
    // A page shows and checks the settings, the lists and the users as the
    // file holds them now, whoever wrote them.
    ConfigureTable::Refresh();
    ListChangeWatch::LookAndPublish();
    return WebDynamicContentHandler::GetServlet(CheckSetupWizard(path));
}

std::string ZarnWebDynamicContentHandler::CheckSetupWizard(const std::string& path)
{
    if (path.find("Setup") != std::string::npos || !IsSetupWizardOpen()) {
        return path;
    }
    return kWizardStart;
}

bool ZarnWebDynamicContentHandler::IsSetupWizardOpen()
{
    return Config::Int(setting::kUseSetupWizard) == 1 &&
           ConfigureTable::Text(setting::kSetupWizardComplete) != "yes";
}
