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
#include "framework/SettingsTable.h"
#include "web/Login.h"
#include "web/WebConfigure.h"
#include "web/WebDynamicContentHandler.h"
#include "web/ZarnWebDynamicContentHandler.h"

namespace {

template <class Page>
Pointer<WebServlet> MakePage()
{
    return MakePointer<Page>();
}

struct PageEntry {
    const char* className;
    Pointer<WebServlet> (*make)();
};

// In the order of registration; the path is "/" + class name + ".srv".
constexpr PageEntry kPages[] = {
    {"Main", &MakePage<Main>},
    {"Monitor", &MakePage<Monitor>},
    {"ChangeSystemPassword", &MakePage<ChangeSystemPassword>},
    {"ChangeUserPassword", &MakePage<ChangeUserPassword>},
    {"WhiteListing", &MakePage<WhiteListing>},
    {"BlackListing", &MakePage<BlackListing>},
    {"RblListing", &MakePage<RblListing>},
    {"Quarantined", &MakePage<Quarantined>},
    {"FilterBlackListing", &MakePage<FilterBlackListing>},
    {"FilterWhiteListing", &MakePage<FilterWhiteListing>},
    {"Action", &MakePage<Action>},
    {"General", &MakePage<General>},
    {"GrayListing", &MakePage<GrayListing>},
    {"WhiteListingIP", &MakePage<WhiteListingIP>},
    {"BlackListingIP", &MakePage<BlackListingIP>},
    {"UsersAdmin", &MakePage<UsersAdmin>},
    {"Domains", &MakePage<Domains>},
    {"Check", &MakePage<Check>},
    {"SetupStart", &MakePage<SetupStart>},
    {"SetupAdmin", &MakePage<SetupAdmin>},
    {"SetupDomains", &MakePage<SetupDomains>},
    {"SetupFinish", &MakePage<SetupFinish>},
    {"ReportSpam", &MakePage<ReportSpam>},
    {"RescueGreyListing", &MakePage<RescueGreyListing>},
    {"RescueQuarantine", &MakePage<RescueQuarantine>},
    {"TrustedIP", &MakePage<TrustedIP>},
    {"SystemConfig", &MakePage<SystemConfig>},
    {"Track", &MakePage<Track>},
    {"Bypass", &MakePage<Bypass>},
    {"Bayesian", &MakePage<Bayesian>},
    {"SetupConfigure", &MakePage<SetupConfigure>},
};

}  // namespace

void ZarnWebManager::RegisterServlets()
{
    static ZarnWebDynamicContentHandler servlets;
    WebConfigure::AddContentHandler("srv", &servlets);
    Login::SetVersionLookup([](const std::string& name, const std::string& defaultText) {
        return VersionStatus::Instance().GetValue(name, defaultText);
    });
    WebConfigure::SetBodyBound(&Login::BodyBound);
    for (const PageEntry& entry : kPages) {
        WebDynamicContentHandler::AddServlet("/" + std::string(entry.className) + ".srv", entry.make());
    }
    WebConfigure::SetDefaultPage(Config::Text(setting::kWebDefaultPage));
    Config::Set("web_hostname", ConfigureTable::Text(setting::kWebHostname));
    std::string port = ConfigureTable::Text(setting::kWebPort);
    // For tests that start on a new database ("0": any free port).
    port = Config::TextOr(setting::kTestWebPort, port);
    Config::Set("web_port", port);
}
