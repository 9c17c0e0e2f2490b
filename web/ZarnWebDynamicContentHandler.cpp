#include "web/ZarnWebDynamicContentHandler.h"

#include "database/ConfigureTable.h"
#include "framework/Config.h"

Pointer<WebServlet> ZarnWebDynamicContentHandler::GetServlet(const std::string& path)
{
    return WebDynamicContentHandler::GetServlet(CheckSetupWizard(path));
}

std::string ZarnWebDynamicContentHandler::CheckSetupWizard(const std::string& path)
{
    if (Config::GetInt("use_setup_wizard", 1) != 1) {
        return path;
    }
    if (path.find("Setup") != std::string::npos) {
        return path;
    }
    if (ConfigureTable::Get("SetupWizardComplete", "no") == "yes") {
        return path;
    }
    return kWizardStart;
}
