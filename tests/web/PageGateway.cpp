#include "tests/web/PageGateway.h"

#include "database/UserTable.h"
#include "tests/support/LoopbackSocket.h"

namespace testsupport {

HttpAnswer PressLinkButton(PageBrowser& browser, const std::string& link)
{
    browser.Get(link);
    const size_t query = link.find('?');
    return browser.Post(link.substr(0, query), query == std::string::npos ? "x=1" : link.substr(query + 1));
}

bool PageGateway::Start(GatewaySetup setup)
{
    m_webPort = UnusedPort();
    setup.settings += "use_setup_wizard=0\n";
    setup.database.emplace_back("web_hostname", "127.0.0.1");
    setup.database.emplace_back("web_port", std::to_string(m_webPort));
    auto seed = setup.seed;
    setup.seed = [seed] {
        (void)UserTable().New(kUser, kUserPassword, "mary@local.test", "mary@local.test", "1");
        if (seed) {
            seed();
        }
    };
    return m_gateway.Start(m_mta.Port(), setup);
}

PageBrowser PageGateway::Admin() const
{
    PageBrowser browser(m_webPort);
    browser.LogIn("admin", kAdminPassword);
    return browser;
}

PageBrowser PageGateway::User() const
{
    PageBrowser browser(m_webPort);
    browser.LogIn(kUser, kUserPassword);
    return browser;
}

}  // namespace testsupport
