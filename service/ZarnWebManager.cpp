#include "service/ZarnWebManager.h"

#include "database/ConfigureTable.h"
#include "engine/VersionStatus.h"
#include "framework/Config.h"
#include "web/PendingPage.h"
#include "web/PendingSetupPage.h"
#include "web/WebConfigure.h"
#include "web/WebDynamicContentHandler.h"
#include "web/ZarnWebDynamicContentHandler.h"

namespace {

struct PageEntry {
    const char* className;
    // Mail users may see it, not only the administrator.
    bool usersAllowed;
    bool setupWizard;
};

// In the order of registration; the path is "/" + class name + ".srv".
constexpr PageEntry kPages[] = {
    {"Main", false, false},
    {"Monitor", false, false},
    {"ChangeSystemPassword", false, false},
    {"ChangeUserPassword", false, false},
    {"WhiteListing", false, false},
    {"BlackListing", false, false},
    {"RblListing", false, false},
    {"Quarantined", true, false},
    {"FilterBlackListing", false, false},
    {"FilterWhiteListing", false, false},
    {"Action", false, false},
    {"General", false, false},
    {"GrayListing", true, false},
    {"WhiteListingIP", false, false},
    {"BlackListingIP", false, false},
    {"UsersAdmin", false, false},
    {"Domains", false, false},
    {"Check", false, false},
    {"SetupStart", false, true},
    {"SetupAdmin", false, true},
    {"SetupDomains", false, true},
    {"SetupFinish", false, true},
    {"ReportSpam", true, false},
    {"RescueGreyListing", true, false},
    {"RescueQuarantine", true, false},
    {"TrustedIP", false, false},
    {"SystemConfig", false, false},
    {"Track", true, false},
    {"Bypass", false, false},
    {"Bayesian", true, false},
    {"SetupConfigure", false, true},
};

}  // namespace

void ZarnWebManager::RegisterServlets()
{
    static ZarnWebDynamicContentHandler servlets;
    WebConfigure::AddContentHandler("srv", &servlets);
    Login::SetVersionLookup([](const std::string& name, const std::string& defaultText) {
        return VersionStatus::Instance().GetValue(name, defaultText);
    });
    Login::SetAdministrator(Config::GetString("admin_id", "admin"),
                            Config::GetString("admin_password", Config::GetString("default_password", "quinzelt")));
    for (const PageEntry& entry : kPages) {
        const std::string name = std::string(entry.className) + ".srv";
        if (entry.setupWizard) {
            WebDynamicContentHandler::AddServlet("/" + name, MakePointer<PendingSetupPage>(name, entry.className));
        } else {
            WebDynamicContentHandler::AddServlet("/" + name,
                                                 MakePointer<PendingPage>(name, entry.className, entry.usersAllowed));
        }
    }
    WebConfigure::SetDefaultPage(Config::GetString("web_default_page", "Quarantined.srv"));
    Config::Set("web_hostname", ConfigureTable::Get("web_hostname", ""));
    std::string port = ConfigureTable::Get("web_port", kDefaultWebPort);
#ifdef ZARN_TEST_BUILD
    // Test builds only: tests that start on a new database ("0": any free port).
    port = Config::GetString("test_web_port", port);
#endif
    Config::Set("web_port", port);
}
