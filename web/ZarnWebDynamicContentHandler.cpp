#include "web/ZarnWebDynamicContentHandler.h"

#include "database/ConfigureTable.h"
#include "framework/Config.h"
#include "framework/SettingsTable.h"

Pointer<WebServlet> ZarnWebDynamicContentHandler::GetServlet(const std::string& path)
{
    return WebDynamicContentHandler::GetServlet(CheckSetupWizard(path));
}

std::string ZarnWebDynamicContentHandler::CheckSetupWizard(const std::string& path)
{
    if (Config::Int(setting::kUseSetupWizard) != 1) {
        return path;
    }
    if (path.find("Setup") != std::string::npos) {
        return path;
    }
    if (ConfigureTable::Text(setting::kSetupWizardComplete) == "yes") {
        return path;
    }
    return kWizardStart;
}
