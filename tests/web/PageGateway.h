#pragma once
// The real program with its web server on 127.0.0.1, a fake MTA, the
// administrator and one mail user ("mary", alias mary@local.test), and
// browsers logged in as either.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/web/PageBrowser.h"

#include <cstdint>
#include <string>

namespace testsupport {

constexpr const char* kAdminPassword = "quinzelt";
constexpr const char* kUser = "mary";
constexpr const char* kUserPassword = "mary-secret";

// Opens a mail's link (rescue, report), then presses its page's button: a
// post of the link's values with the session's token.
HttpAnswer PressLinkButton(PageBrowser& browser, const std::string& link);

class PageGateway {
public:
    // extra.seed runs after the mail user is added.
    [[nodiscard]] bool Start(GatewaySetup setup = {});
    int Stop() { return m_gateway.Stop(); }

    Gateway& Program() { return m_gateway; }
    FakeSMTPServer& MTA() { return m_mta; }
    PageBrowser Browser() const { return PageBrowser(m_webPort); }
    uint16_t WebPort() const { return m_webPort; }
    // A browser logged in as the administrator or as the mail user.
    PageBrowser Admin() const;
    PageBrowser User() const;

private:
    FakeSMTPServer m_mta;
    Gateway m_gateway;
    uint16_t m_webPort = 0;
};

}  // namespace testsupport
