// The real program's web server: its login page, a failed and a successful
// login, the session cookie's attributes and logout, over HTTP and HTTPS on
// 127.0.0.1.

#include "framework/net/SSLTCPSocket.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/Gateway.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowAwayCertificate.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/web/HttpTestClient.h"
#include "tests/web/PageBrowser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

// Every request here ends long before this unless it hangs.
constexpr int kTimeoutMs = testsupport::kHangGuardMs;
// Protects the generated key and is also given to the program as key_password, so both uses must
// have the same value.
constexpr const char* kKeyPassword = "gateway-key-pass";

// Each test runs a program of its own with a newly made certificate, and reaches it over plain
// HTTP with Exchange or PageBrowser and over TLS with FetchSecure.
class WebGatewayTest : public testing::Test {
protected:
    void SetUp() override
    {
        // As the program does before it uses sockets: a TLS close that
        // meets a closed peer must not end the test with SIGPIPE.
        WinsockStartup();
        m_certificate = testsupport::ThrowAwayCertificate::Make(m_certificateDir.Path(), {"localhost"}, {"127.0.0.1"},
                                                                kKeyPassword);
        testsupport::GatewaySetup setup;
        setup.settings = "use_setup_wizard=0\ncertificate_file=" + m_certificate.certificateFile +
                         "\nprivate_key_file=" + m_certificate.keyFile + "\nkey_password=" + kKeyPassword +
                         "\ndh_file=" + m_certificate.dhFile + "\nweb_port_ssl=0\n";
        setup.pages = true;
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        m_webPort = m_gateway.WebPort();
        // The settings give 0 as the secure port, so the real one is known only from what the
        // program announces after its start.
        m_securePort = m_gateway.AnnouncedSecurePort();
        ASSERT_NE(m_securePort, 0) << m_gateway.StandardOutput();
    }

    void TearDown() override
    {
        // The program may already be down here, when its start failed or the test stopped it
        // itself.
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0);
        }
        WinsockCleanup();
    }

    // Sends the text as it stands on a new connection, with no cookie or token added, so each call
    // is a visitor without a session.
    HttpAnswer Exchange(const std::string& raw)
    {
        HttpTestClient client(m_webPort);
        return client.Exchange(raw);
    }

    // One request over a verified TLS connection: the head's lines, a
    // blank line and the body.
    std::string FetchSecure(const std::string& request) const
    {
        // Every call opens its own connection, so a login over two calls rests on what the
        // requests carry. The test must have put the certificate in the CA list before.
        SSLTCPSocket client(0, kTimeoutMs);
        client.SetHandshakeWait(kTimeoutMs);
        client.Connect("127.0.0.1", std::to_string(m_securePort), true, kTimeoutMs, true);
        int sent = 0;
        client.Write(request.data(), static_cast<int>(request.size()), sent, kTimeoutMs);
        std::string head;
        size_t length = 0;
        // The empty line that ends the head also ends this loop.
        for (std::string line = client.ReadLine(kTimeoutMs); !line.empty(); line = client.ReadLine(kTimeoutMs)) {
            head += line + "\n";
            if (line.rfind("Content-Length: ", 0) == 0) {
                // 16 is the length of "Content-Length: ", so the rest of the line is the number.
                // An answer without that line leaves length at 0 and its body unread.
                length = std::stoul(line.substr(16));
            }
        }
        // Reads just the announced bytes, so the server need not close the connection to end the
        // body.
        return head + "\n" + client.ReadExactly(length, kTimeoutMs);
    }

    // Declared before the gateway and so destroyed after it: the certificate files outlive the
    // program that was started with them.
    testsupport::TempDir m_certificateDir;
    testsupport::ThrowAwayCertificate m_certificate;
    testsupport::LoopbackListener m_mta;
    testsupport::Gateway m_gateway;
    uint16_t m_webPort = 0;
    uint16_t m_securePort = 0;
};

TEST_F(WebGatewayTest, TheAdministratorLogsInAndOut)
{
    const HttpAnswer loginPage = Exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(loginPage.status, 200);
    EXPECT_THAT(loginPage.body, HasSubstr("name=\"userid\""));
    EXPECT_EQ(loginPage.Header("set-cookie"), "") << "a visitor is kept nowhere";

    testsupport::PageBrowser browser(m_webPort);
    // Opening the page first gives the browser the token that its login posts carry.
    browser.Get("/Main.srv");
    EXPECT_THAT(browser.Post("/Main.srv", "userid=admin&password=guess").body, HasSubstr("UserID Password incorrect"));
    const HttpAnswer main = browser.Post("/Main.srv", "userid=admin&password=quinzelt");
    EXPECT_THAT(main.body, HasSubstr("Main.srv?Logout=yes"));
    // The pattern must match the whole header, so a Secure attribute on this plain HTTP login
    // would fail the test.
    EXPECT_THAT(main.Header("set-cookie"), MatchesRegex("sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Strict"));

    EXPECT_THAT(browser.Get("/Monitor.srv").body, HasSubstr("Monitor.srv?Logout=yes"));
    // More visitors than the store keeps sessions: none is kept for them, so
    // none pushes the login out.
    for (int i = 0; i < 120; ++i) {
        // Sent without the browser's cookie, so each of the 120 requests comes as a new visitor.
        ASSERT_EQ(Exchange("GET /Main.srv HTTP/1.1\r\n\r\n").Header("set-cookie"), "");
    }
    EXPECT_THAT(browser.Get("/Monitor.srv").body, HasSubstr("Monitor.srv?Logout=yes"));
    EXPECT_THAT(browser.Get("/Main.srv?Logout=yes").body, HasSubstr("name=\"userid\""));
    // Asks for another page with the same browser, to show that the login itself has ended and not
    // just that the logout link answers with the form.
    EXPECT_THAT(browser.Get("/Monitor.srv").body, HasSubstr("name=\"userid\""));

    const HttpAnswer sheet = Exchange("GET /zarn.css HTTP/1.1\r\n\r\n");
    EXPECT_EQ(sheet.status, 200);
    EXPECT_EQ(sheet.Header("content-type"), "text/css");
    EXPECT_EQ(sheet.Header("x-frame-options"), "DENY");
    EXPECT_EQ(sheet.Header("x-content-type-options"), "nosniff");
}

TEST_F(WebGatewayTest, ALoginOverHTTPSGetsASecureCookie)
{
    // Must come before the first FetchSecure: the certificate is accepted because it is itself in
    // the list.
    SSLTCPSocket::SetCAList(m_certificate.certificateFile);
    const std::string loginPage = FetchSecure("GET /Main.srv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_THAT(loginPage, HasSubstr("name=\"userid\""));
    EXPECT_THAT(loginPage, Not(HasSubstr("Set-Cookie")));
    // FetchSecure keeps no state as PageBrowser does, so the token is taken from the login page by
    // hand.
    const std::string form = "userid=admin&password=quinzelt&token=" + testsupport::PageBrowser::TokenOf(loginPage);
    const std::string answer = FetchSecure(
        "POST /Main.srv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(form.size()) + "\r\n\r\n" + form);
    // FetchSecure ends each head line with a line feed, so the one in the pattern makes Secure the
    // last attribute.
    EXPECT_THAT(answer,
                testing::ContainsRegex("Set-Cookie: sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Strict; Secure\n"));
    EXPECT_THAT(answer, HasSubstr("Main.srv?Logout=yes"));
}

// The one line a console run writes at its start: where mail is taken and
// relayed to, and where the pages are.
TEST_F(WebGatewayTest, TheConsoleSaysWhereMailIsTakenAndRelayedAndWhereThePagesAre)
{
    // Stopped first so that the output is complete; it is compared as a whole, and any further
    // line would fail the test.
    ASSERT_EQ(m_gateway.Stop(), 0);
    EXPECT_EQ(m_gateway.StandardOutput(), "zarn: taking mail on 127.0.0.1:" + std::to_string(m_gateway.ProxyPort()) +
                                              ", relaying to 127.0.0.1:" + m_mta.PortText() +
                                              ", pages on http://127.0.0.1:" + std::to_string(m_webPort) +
                                              "/ and https port " + std::to_string(m_securePort) + "\n\n");
}

}  // namespace
