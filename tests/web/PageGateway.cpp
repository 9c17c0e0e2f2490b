/*
 * Starts the gateway with its mail user already stored and makes browsers that log in through the
 * real pages; Start must come before Admin and User, which connect to the port it records.
 */
#include "tests/web/PageGateway.h"

#include "database/UserTable.h"
#include "tests/support/LoopbackSocket.h"

namespace testsupport {

HttpAnswer PressLinkButton(PageBrowser& browser, const std::string& link)
{
    browser.Get(link);
    const size_t query = link.find('?');
    // /a?b=c posts b=c to /a; without a query, substr(0, npos) keeps the whole link as the path.
    return browser.Post(link.substr(0, query), query == std::string::npos ? "x=1" : link.substr(query + 1));
}

bool PageGateway::Start(GatewaySetup setup)
{
    setup.settings += "use_setup_wizard=0\n";
    setup.pages = true;
    auto seed = setup.seed;
    // Holds a copy of the caller's seed, which this assignment replaces.
    setup.seed = [seed] {
        (void)UserTable().New(kUser, kUserPassword, "mary@local.test", "mary@local.test", "1");
        if (seed) {
            seed();
        }
    };
    const bool started = m_gateway.Start(m_mta.Port(), setup);
    m_webPort = m_gateway.WebPort();
    return started;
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
