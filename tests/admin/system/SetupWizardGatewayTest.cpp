// The set-up wizard of the real program over HTTP on 127.0.0.1, on a fresh
// database: the gate that keeps other pages on the wizard, every page in
// order with its session step, the hashed administrator, domains and hosts,
// completion with its automatic login, and the login the pages need after.

#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/web/HttpTestClient.h"
#include "tests/web/PageBrowser.h"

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
        testsupport::GatewaySetup setup;
        setup.domains = {};
        setup.pages = true;
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        m_webPort = m_gateway.WebPort();
    }

    void TearDown() override { EXPECT_EQ(m_gateway.Stop(), 0); }

    // A browser that keeps its session and the token of its last page.
    testsupport::PageBrowser Browser() const { return testsupport::PageBrowser(m_webPort); }

    testsupport::LoopbackListener m_mta;
    testsupport::Gateway m_gateway;
    uint16_t m_webPort = 0;
};

TEST_F(SetupWizardGatewayTest, AFreshInstallationWalksTheWizardAndIsLoggedIn)
{
    testsupport::PageBrowser browser = Browser();
    // The gate: any other page answers with page 1 at the path asked for.
    HttpAnswer page = browser.Get("/Main.srv");
    ASSERT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 1 of 5"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupAdmin.srv\""));
    page = browser.Post("/Main.srv", "x=1");
    EXPECT_THAT(page.body, HasSubstr("The request could not be verified; nothing was changed."))
        << "the first page has no form, so no token to post";
    // Page 5 with no step done completes nothing and names the open steps.
    page = browser.Get("/SetupFinish.srv");
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 5 of 5"));
    EXPECT_THAT(page.body, HasSubstr("Setup not complete"));
    EXPECT_THAT(page.body, Not(HasSubstr("Setup complete")));
    for (const char* step : {"SetupAdmin", "SetupDomains", "SetupConfigure"}) {
        EXPECT_THAT(page.body, HasSubstr(std::string("<li><a href=\"/") + step + ".srv\">")) << step;
    }
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "<missing>");

    page = browser.Get("/SetupAdmin.srv");
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 2 of 5"));
    EXPECT_THAT(page.body, HasSubstr("value=\"admin\""));
    EXPECT_THAT(page.body, Not(HasSubstr(kStepsBlock)));
    page = browser.Post("/Main.srv", "x=1");
    EXPECT_EQ(page.status, 501);
    EXPECT_THAT(page.body, HasSubstr("This method (DoPost) is not yet implemented."));

    page = browser.Post("/SetupAdmin.srv", "AdminUsername=&AdminPassword=a&ConfirmPassword=a");
    EXPECT_THAT(page.body, HasSubstr("Please enter a username...."));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "admin");
    page = browser.Post("/SetupAdmin.srv", "AdminUsername=chief&AdminPassword=S3cret%21&ConfirmPassword=S3cret%21");
    EXPECT_THAT(page.body, HasSubstr("Successfully updated system details"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupDomains.srv\""));
    EXPECT_THAT(page.body, Not(HasSubstr("S3cret")));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "chief");
    EXPECT_THAT(m_gateway.Setting("admin_password"), StartsWith("pbkdf2-sha256$"));
    // A refusal after the acceptance still shows the way on, then the step is failed.
    page = browser.Post("/SetupAdmin.srv", "AdminUsername=chief&AdminPassword=x&ConfirmPassword=y");
    EXPECT_THAT(page.body, HasSubstr("Passwords do not match...."));
    EXPECT_THAT(page.body, HasSubstr(kStepsBlock));
    EXPECT_THAT(browser.Get("/SetupAdmin.srv").body, Not(HasSubstr(kStepsBlock)));
    browser.Post("/SetupAdmin.srv", "AdminUsername=chief&AdminPassword=S3cret%21&ConfirmPassword=S3cret%21");

    EXPECT_THAT(browser.Get("/SetupDomains.srv").body, Not(HasSubstr(kStepsBlock)));
    EXPECT_THAT(browser.Post("/SetupDomains.srv", "NewDomain=a+b").body,
                HasSubstr("Invalid domain must contain the following charactors a-z0-9.@+-_"));
    page = browser.Post("/SetupDomains.srv", "NewDomain=Example.COM");
    EXPECT_THAT(page.body, HasSubstr("example.com"));
    EXPECT_THAT(page.body, HasSubstr(kStepsBlock));
    browser.Post("/SetupDomains.srv", "NewDomain=other.test");
    browser.Post("/SetupDomains.srv", "NewDomain=%2A.wild.test");
    EXPECT_EQ(m_gateway.Query("select domain from domains order by domain_id"),
              (std::vector<std::string>{"example.com", "other.test", "*.wild.test"}));
    page = browser.Get("/SetupDomains.srv");
    EXPECT_THAT(page.body, testing::ContainsRegex("<tr class=\"Gray\"><td>example.com.*\n<tr class=\"\"><td>other.test"));
    const std::string otherId = m_gateway.Query("select domain_id from domains where domain = 'other.test'").at(0);
    EXPECT_FALSE(testsupport::PageBrowser::QuestionOf(browser.Get("/SetupDomains.srv?Delete=other.test").body))
        << "a name is no id: nothing to delete, nothing to ask";
    // A delete asks first; only its answer deletes.
    page = browser.Get("/SetupDomains.srv?Delete=" + otherId);
    ASSERT_TRUE(testsupport::PageBrowser::QuestionOf(page.body));
    EXPECT_EQ(testsupport::PageBrowser::QuestionOf(page.body)->text, "Delete the local domain other.test?");
    EXPECT_EQ(m_gateway.Query("select count(*) from domains"), std::vector<std::string>{"3"});
    browser.GetConfirmed("/SetupDomains.srv?Delete=" + otherId);
    EXPECT_EQ(m_gateway.Query("select domain from domains order by domain_id"),
              (std::vector<std::string>{"example.com", "*.wild.test"}));

    page = browser.Get("/SetupFinish.srv");
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "<missing>") << "the configuration step is missing";
    EXPECT_THAT(page.body, HasSubstr("<li><a href=\"/SetupConfigure.srv\">"));
    EXPECT_THAT(page.body, Not(HasSubstr("<li><a href=\"/SetupAdmin.srv\">")));

    // A post without the form's fields stores nothing and finishes no step.
    const std::string proxyHost = m_gateway.Setting("proxy_hostname");
    page = browser.Post("/SetupConfigure.srv", "ProxyHostname=mx.example.com");
    EXPECT_THAT(page.body, HasSubstr("The field ProxyPort is missing from the form; nothing was changed."));
    EXPECT_EQ(m_gateway.Setting("proxy_hostname"), proxyHost);
    EXPECT_THAT(browser.Get("/SetupFinish.srv").body, HasSubstr("<li><a href=\"/SetupConfigure.srv\">"));
    page = browser.Post(
        "/SetupConfigure.srv",
        "ProxyHostname=mx.example.com&ProxyPort=abc&MtaHostname=127.0.0.1&MtaPort=99999&WebHostname=&WebPort=");
    EXPECT_THAT(page.body, HasSubstr("Successfully updated system configuration"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupFinish.srv?token=" + browser.Token() + "\""));
    EXPECT_THAT(page.body, HasSubstr("value=\"mx.example.com\""));
    EXPECT_EQ(m_gateway.Query("select name, value from configure where name in ('proxy_hostname', 'proxy_port', "
                              "'mta_port', 'web_port') order by name"),
              (std::vector<std::string>{"mta_port|99999", "proxy_hostname|mx.example.com", "proxy_port|25",
                                        "web_port|4044"}));

    // Finishing is the step's own link, with the session's token.
    testsupport::PageBrowser elsewhere = browser;
    elsewhere.SendToken(false);
    page = elsewhere.Get("/SetupFinish.srv?menu_title=x");
    EXPECT_THAT(page.body, HasSubstr("The request could not be verified; nothing was changed."));
    EXPECT_THAT(page.body, HasSubstr("Setup not complete"));
    EXPECT_THAT(page.body, HasSubstr("<li><a href=\"/SetupFinish.srv?token=" + browser.Token() + "\">"));
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "<missing>");
    page = browser.Get("/SetupFinish.srv?token=" + browser.Token());
    EXPECT_THAT(page.body, HasSubstr("Setup complete"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/Quarantined.srv\""));
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "yes");
    // Logged in as the new administrator, with the other pages open.
    EXPECT_THAT(browser.Get("/Monitor.srv").body, HasSubstr("Monitor.srv?Logout=yes"));
    EXPECT_THAT(browser.Get("/SetupAdmin.srv").body, HasSubstr("Setup Wizard Page 2 of 5"));

    // A stranger now meets the login, also on the wizard pages.
    testsupport::PageBrowser stranger = Browser();
    EXPECT_THAT(stranger.Get("/Main.srv").body, HasSubstr(kLoginForm));
    EXPECT_THAT(stranger.Get("/SetupStart.srv").body, HasSubstr(kLoginForm));
    page = stranger.Post("/SetupAdmin.srv", "AdminUsername=evil&AdminPassword=x&ConfirmPassword=x");
    EXPECT_THAT(page.body, HasSubstr(kLoginForm));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "chief");
    page = stranger.Post("/SetupAdmin.srv", "userid=chief&password=S3cret%21");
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
        const HttpAnswer answer = Browser().Head(path);
        EXPECT_EQ(answer.status, 501) << path;
        EXPECT_THAT(answer.head + answer.body, HasSubstr(text)) << path;
    }
}

}  // namespace
