#include "service/ZarnWebManager.h"

#include "admin/lists/BlackListing.h"
#include "admin/lists/BlackListingIP.h"
#include "admin/lists/Bypass.h"
#include "admin/lists/Domains.h"
#include "admin/lists/FilterBlackListing.h"
#include "admin/lists/FilterWhiteListing.h"
#include "admin/lists/RblListing.h"
#include "admin/lists/TrustedIP.h"
#include "admin/lists/WhiteListing.h"
#include "admin/lists/WhiteListingIP.h"
#include "admin/mail/Bayesian.h"
#include "admin/mail/GrayListing.h"
#include "admin/mail/Quarantined.h"
#include "admin/mail/ReportSpam.h"
#include "admin/mail/RescueGreyListing.h"
#include "admin/mail/RescueQuarantine.h"
#include "admin/mail/Track.h"
#include "admin/system/Action.h"
#include "admin/system/ChangeSystemPassword.h"
#include "admin/system/ChangeUserPassword.h"
#include "admin/system/Check.h"
#include "admin/system/General.h"
#include "admin/system/Main.h"
#include "admin/system/Monitor.h"
#include "admin/system/SetupAdmin.h"
#include "admin/system/SetupConfigure.h"
#include "admin/system/SetupDomains.h"
#include "admin/system/SetupFinish.h"
#include "admin/system/SetupStart.h"
#include "admin/system/SystemConfig.h"
#include "admin/system/UsersAdmin.h"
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

template <class Page>
Pointer<WebServlet> MakePage()
{
    return MakePointer<Page>();
}

struct BuiltPageEntry {
    const char* className;
    Pointer<WebServlet> (*make)();
};

// The pages that are built; the others keep their placeholder.
constexpr BuiltPageEntry kBuiltPages[] = {
    {"Main", &MakePage<Main>},
    {"ChangeSystemPassword", &MakePage<ChangeSystemPassword>},
    {"ChangeUserPassword", &MakePage<ChangeUserPassword>},
    {"General", &MakePage<General>},
    {"Action", &MakePage<Action>},
    {"SystemConfig", &MakePage<SystemConfig>},
    {"UsersAdmin", &MakePage<UsersAdmin>},
    {"TrustedIP", &MakePage<TrustedIP>},
    {"WhiteListingIP", &MakePage<WhiteListingIP>},
    {"BlackListingIP", &MakePage<BlackListingIP>},
    {"Track", &MakePage<Track>},
    {"Quarantined", &MakePage<Quarantined>},
    {"GrayListing", &MakePage<GrayListing>},
    {"Monitor", &MakePage<Monitor>},
    {"Check", &MakePage<Check>},
    {"SetupStart", &MakePage<SetupStart>},
    {"SetupAdmin", &MakePage<SetupAdmin>},
    {"SetupDomains", &MakePage<SetupDomains>},
    {"SetupConfigure", &MakePage<SetupConfigure>},
    {"SetupFinish", &MakePage<SetupFinish>},
    {"ReportSpam", &MakePage<ReportSpam>},
    {"Bayesian", &MakePage<Bayesian>},
    {"RescueGreyListing", &MakePage<RescueGreyListing>},
    {"RescueQuarantine", &MakePage<RescueQuarantine>},
    {"WhiteListing", &MakePage<WhiteListing>},
    {"BlackListing", &MakePage<BlackListing>},
    {"Bypass", &MakePage<Bypass>},
    {"Domains", &MakePage<Domains>},
    {"RblListing", &MakePage<RblListing>},
    {"FilterWhiteListing", &MakePage<FilterWhiteListing>},
    {"FilterBlackListing", &MakePage<FilterBlackListing>},
};

// Null for a page that is not built yet.
Pointer<WebServlet> BuiltPage(const std::string& className)
{
    for (const BuiltPageEntry& entry : kBuiltPages) {
        if (className == entry.className) {
            return entry.make();
        }
    }
    return {};
}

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
        if (Pointer<WebServlet> page = BuiltPage(entry.className)) {
            WebDynamicContentHandler::AddServlet("/" + name, page);
        } else if (entry.setupWizard) {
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
