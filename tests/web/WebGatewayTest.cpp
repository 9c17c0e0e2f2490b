// The real program's web server: its login page, a failed and a successful
// login, the session cookie's attributes and logout, over HTTP on
// 127.0.0.1.

#include "framework/net/SSLTCPSocket.h"
#include "tests/support/Gateway.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowAwayCertificate.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/web/HttpTestClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::MatchesRegex;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

constexpr int kTimeoutMs = 10000;
constexpr const char* kKeyPassword = "gateway-key-pass";

class WebGatewayTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_webPort = testsupport::UnusedPort();
        m_securePort = testsupport::UnusedPort();
        m_certificate = testsupport::ThrowAwayCertificate::Make(m_certificateDir.Path(), {"localhost"}, {"127.0.0.1"},
                                                                kKeyPassword);
        testsupport::GatewaySetup setup;
        setup.settings = "use_setup_wizard=0\ncertificate_file=" + m_certificate.certificateFile +
                         "\nprivate_key_file=" + m_certificate.keyFile + "\nkey_password=" + kKeyPassword +
                         "\ndh_file=" + m_certificate.dhFile + "\nweb_port_ssl=" + std::to_string(m_securePort) + "\n";
        setup.database = {{"web_hostname", "127.0.0.1"}, {"web_port", std::to_string(m_webPort)}};
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0);
        }
    }

    HttpAnswer Exchange(const std::string& raw)
    {
        HttpTestClient client(m_webPort);
        return client.Exchange(raw);
    }

    static std::string CookieId(const HttpAnswer& answer) { return answer.Header("set-cookie").substr(10, 32); }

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
    EXPECT_THAT(loginPage.Header("set-cookie"), MatchesRegex("sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Lax"));

    const std::string wrong = "userid=admin&password=guess";
    const HttpAnswer refused = Exchange("POST /Main.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: " + std::to_string(wrong.size()) + "\r\n\r\n" + wrong);
    EXPECT_THAT(refused.body, HasSubstr("UserID Password incorrect"));

    const std::string right = "userid=admin&password=quinzelt";
    const HttpAnswer main = Exchange("POST /Main.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                     "Cookie: sessionid=" + CookieId(loginPage) + "\r\n"
                                     "Content-Length: " + std::to_string(right.size()) + "\r\n\r\n" + right);
    EXPECT_THAT(main.body, HasSubstr("Main.srv?Logout=yes"));
    const std::string session = CookieId(main);
    EXPECT_NE(session, CookieId(loginPage));

    const std::string withCookie = "Cookie: sessionid=" + session + "\r\n\r\n";
    EXPECT_THAT(Exchange("GET /Monitor.srv HTTP/1.1\r\n" + withCookie).body, HasSubstr("Monitor.srv?Logout=yes"));
    EXPECT_THAT(Exchange("GET /Main.srv?Logout=yes HTTP/1.1\r\n" + withCookie).body, HasSubstr("name=\"userid\""));
    EXPECT_THAT(Exchange("GET /Monitor.srv HTTP/1.1\r\n" + withCookie).body, HasSubstr("name=\"userid\""));

    const HttpAnswer sheet = Exchange("GET /zarn.css HTTP/1.1\r\n\r\n");
    EXPECT_EQ(sheet.status, 200);
    EXPECT_EQ(sheet.Header("content-type"), "text/css");
}

TEST_F(WebGatewayTest, TheLoginPageIsServedOverHTTPSWithASecureCookie)
{
    SSLTCPSocket::SetCAList(m_certificate.certificateFile);
    SSLTCPSocket client(0, kTimeoutMs);
    client.Connect("127.0.0.1", std::to_string(m_securePort), true, kTimeoutMs, true);
    const std::string request = "GET /Main.srv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    int sent = 0;
    client.Write(request.data(), static_cast<int>(request.size()), sent, kTimeoutMs);
    EXPECT_EQ(client.ReadLine(kTimeoutMs), "HTTP/1.1 200 OK");
    std::string head;
    size_t length = 0;
    for (std::string line = client.ReadLine(kTimeoutMs); !line.empty(); line = client.ReadLine(kTimeoutMs)) {
        head += line + "\n";
        if (line.rfind("Content-Length: ", 0) == 0) {
            length = std::stoul(line.substr(16));
        }
    }
    EXPECT_THAT(head, testing::ContainsRegex("Set-Cookie: sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Lax; Secure\n"));
    EXPECT_THAT(client.ReadExactly(length, kTimeoutMs), HasSubstr("name=\"userid\""));
}

// The one line a console run writes at its start: where mail is taken and
// relayed to, and where the pages are.
TEST_F(WebGatewayTest, TheConsoleSaysWhereMailIsTakenAndRelayedAndWhereThePagesAre)
{
    ASSERT_EQ(m_gateway.Stop(), 0);
    EXPECT_EQ(m_gateway.StandardOutput(), "zarn: taking mail on 127.0.0.1:" + std::to_string(m_gateway.ProxyPort()) +
                                              ", relaying to 127.0.0.1:" + m_mta.PortText() +
                                              ", pages on http://127.0.0.1:" + std::to_string(m_webPort) +
                                              "/ and https port " + std::to_string(m_securePort) + "\n\n");
}

}  // namespace
