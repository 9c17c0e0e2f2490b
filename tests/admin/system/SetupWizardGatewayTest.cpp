// The set-up wizard of the real program over HTTP on 127.0.0.1, on a fresh
// database: the gate that keeps other pages on the wizard, every page in
// order with its session step, the hashed administrator, domains and hosts,
// completion with its automatic login, and the login the pages need after.

#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/web/HttpTestClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

constexpr const char* kLoginForm = "name=\"userid\"";
constexpr const char* kStepsBlock = "aria-label=\"Wizard steps\"";

class SetupWizardGatewayTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_webPort = testsupport::UnusedPort();
        testsupport::GatewaySetup setup;
        setup.domains = {};
        setup.database = {{"web_hostname", "127.0.0.1"}, {"web_port", std::to_string(m_webPort)}};
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    void TearDown() override { EXPECT_EQ(m_gateway.Stop(), 0); }

    // Keeps the session the server hands out in session.
    HttpAnswer Exchange(const std::string& head, std::string& session, const std::string& body = "")
    {
        HttpTestClient client(m_webPort);
        std::string raw = head + " HTTP/1.1\r\n";
        if (!session.empty()) {
            raw += "Cookie: sessionid=" + session + "\r\n";
        }
        if (!body.empty()) {
            raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        const HttpAnswer answer = client.Exchange(raw + "\r\n" + body);
        const std::string cookie = answer.Header("set-cookie");
        if (cookie.rfind("sessionid=", 0) == 0) {
            session = cookie.substr(10, 32);
        }
        return answer;
    }

    HttpAnswer Get(const std::string& path, std::string& session) { return Exchange("GET " + path, session); }
    HttpAnswer Post(const std::string& path, const std::string& form, std::string& session)
    {
        return Exchange("POST " + path, session, form);
    }

    testsupport::LoopbackListener m_mta;
    testsupport::Gateway m_gateway;
    uint16_t m_webPort = 0;
};

TEST_F(SetupWizardGatewayTest, AFreshInstallationWalksTheWizardAndIsLoggedIn)
{
    std::string session;
    // The gate: any other page answers with page 1 at the path asked for.
    HttpAnswer page = Get("/Main.srv", session);
    ASSERT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 1 of 5"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupAdmin.srv\""));
    page = Post("/Main.srv", "x=1", session);
    EXPECT_EQ(page.status, 501);
    EXPECT_THAT(page.body, HasSubstr("This method (DoPost) is not yet implemented."));
    // Page 5 with no step done completes nothing.
    EXPECT_THAT(Get("/SetupFinish.srv", session).body, HasSubstr("Setup Wizard Page 5 of 5"));
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "<missing>");

    page = Get("/SetupAdmin.srv", session);
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 2 of 5"));
    EXPECT_THAT(page.body, HasSubstr("value=\"admin\""));
    EXPECT_THAT(page.body, Not(HasSubstr(kStepsBlock)));

    page = Post("/SetupAdmin.srv", "AdminUsername=&AdminPassword=a&ConfirmPassword=a", session);
    EXPECT_THAT(page.body, HasSubstr("Please enter a username...."));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "admin");
    page = Post("/SetupAdmin.srv", "AdminUsername=chief&AdminPassword=S3cret%21&ConfirmPassword=S3cret%21", session);
    EXPECT_THAT(page.body, HasSubstr("Successfully updated system details"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupDomains.srv\""));
    EXPECT_THAT(page.body, Not(HasSubstr("S3cret")));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "chief");
    EXPECT_THAT(m_gateway.Setting("admin_password"), StartsWith("pbkdf2-sha256$"));
    // A refusal after the acceptance still shows the way on, then the step is failed.
    page = Post("/SetupAdmin.srv", "AdminUsername=chief&AdminPassword=x&ConfirmPassword=y", session);
    EXPECT_THAT(page.body, HasSubstr("Passwords do not match...."));
    EXPECT_THAT(page.body, HasSubstr(kStepsBlock));
    EXPECT_THAT(Get("/SetupAdmin.srv", session).body, Not(HasSubstr(kStepsBlock)));
    Post("/SetupAdmin.srv", "AdminUsername=chief&AdminPassword=S3cret%21&ConfirmPassword=S3cret%21", session);

    EXPECT_THAT(Get("/SetupDomains.srv", session).body, Not(HasSubstr(kStepsBlock)));
    EXPECT_THAT(Post("/SetupDomains.srv", "NewDomain=a+b", session).body,
                HasSubstr("Invalid domain must contain the following charactors a-z0-9.@+-_"));
    page = Post("/SetupDomains.srv", "NewDomain=Example.COM", session);
    EXPECT_THAT(page.body, HasSubstr("example.com"));
    EXPECT_THAT(page.body, HasSubstr(kStepsBlock));
    Post("/SetupDomains.srv", "NewDomain=other.test", session);
    Post("/SetupDomains.srv", "NewDomain=%2A.wild.test", session);
    EXPECT_EQ(m_gateway.Query("select domain from domains order by domain_id"),
              (std::vector<std::string>{"example.com", "other.test", "*.wild.test"}));
    page = Get("/SetupDomains.srv", session);
    EXPECT_THAT(page.body, testing::ContainsRegex("<tr class=\"Gray\"><td>example.com.*\n<tr class=\"\"><td>other.test"));
    const std::string otherId = m_gateway.Query("select domain_id from domains where domain = 'other.test'").at(0);
    Get("/SetupDomains.srv?Delete=other.test", session);
    Get("/SetupDomains.srv?Delete=" + otherId, session);
    EXPECT_EQ(m_gateway.Query("select domain from domains order by domain_id"),
              (std::vector<std::string>{"example.com", "*.wild.test"}));

    Get("/SetupFinish.srv", session);
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "<missing>") << "the configuration step is missing";

    page = Post("/SetupConfigure.srv",
                "ProxyHostname=mx.example.com&ProxyPort=abc&MtaHostname=127.0.0.1&MtaPort=99999&WebHostname=&WebPort=",
                session);
    EXPECT_THAT(page.body, HasSubstr("Successfully updated system configuration"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupFinish.srv\""));
    EXPECT_THAT(page.body, HasSubstr("value=\"mx.example.com\""));
    EXPECT_EQ(m_gateway.Query("select name, value from configure where name in ('proxy_hostname', 'proxy_port', "
                              "'mta_port', 'web_port') order by name"),
              (std::vector<std::string>{"mta_port|99999", "proxy_hostname|mx.example.com", "proxy_port|25",
                                        "web_port|4044"}));

    page = Get("/SetupFinish.srv", session);
    EXPECT_THAT(page.body, HasSubstr("href=\"/Quarantined.srv\""));
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "yes");
    // Logged in as the new administrator, with the other pages open.
    EXPECT_THAT(Get("/Monitor.srv", session).body, HasSubstr("Monitor.srv?Logout=yes"));
    EXPECT_THAT(Get("/SetupAdmin.srv", session).body, HasSubstr("Setup Wizard Page 2 of 5"));

    // A stranger now meets the login, also on the wizard pages.
    std::string stranger;
    EXPECT_THAT(Get("/Main.srv", stranger).body, HasSubstr(kLoginForm));
    EXPECT_THAT(Get("/SetupStart.srv", stranger).body, HasSubstr(kLoginForm));
    page = Post("/SetupAdmin.srv", "AdminUsername=evil&AdminPassword=x&ConfirmPassword=x", stranger);
    EXPECT_THAT(page.body, HasSubstr(kLoginForm));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "chief");
    page = Post("/SetupAdmin.srv", "userid=chief&password=S3cret%21", stranger);
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 2 of 5"));
}

TEST_F(SetupWizardGatewayTest, HeadOnTheWizardPagesIsNotImplemented)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/SetupStart.srv", "This method (DoHead) is not yet implemented."},
        {"/SetupAdmin.srv", "This method (SetupAdmin::DoHead) is not yet implemented."},
        {"/SetupDomains.srv", "This method (SetupDomains::DoHead) is not yet implemented."},
        {"/SetupConfigure.srv", "This method (SetupConfigure::DoHead) is not yet implemented."},
        {"/SetupFinish.srv", "This method (DoHead) is not yet implemented."},
    };
    for (const auto& [path, text] : cases) {
        std::string session;
        const HttpAnswer answer = Exchange(std::string("HEAD ") + path, session);
        EXPECT_EQ(answer.status, 501) << path;
        EXPECT_THAT(answer.head + answer.body, HasSubstr(text)) << path;
    }
}

}  // namespace
