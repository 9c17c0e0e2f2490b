// The self-check page of the real program over HTTP on 127.0.0.1, against
// its own proxy, a fake MTA, a fake cloud service and the fake DNS server:
// each row passed and failed with its advice, the skipped rows (the cloud
// service's when none is configured), the waiting page and the login it
// needs.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeCloudServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/web/HttpTestClient.h"
#include "tests/web/PageBrowser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

// Builds three neighbouring cells in the page's exact markup, so one match ties a name to its own
// result and advice and cannot pass on another row's result. The text goes in as it stands:
// callers write line breaks and links as markup themselves, and two empty strings ask for two
// empty cells.
std::string Row(const std::string& name, const std::string& result, const std::string& solution)
{
    return "<td>" + name + "</td><td>" + result + "</td><td>" + solution + "</td>";
}

// The cases call Start themselves instead of leaving it to a SetUp, because settings, database
// rows, domains and password differ between them. Whatever Start reads from the fixture, such as
// m_spfTestDomain, has to be set before that call.
class CheckGatewayTest : public testing::Test {
protected:
    void Start(const std::string& settings, const std::vector<std::pair<std::string, std::string>>& database = {},
               const std::vector<std::string>& domains = {"local.test"}, const std::string& password = "quinzelt")
    {
        testsupport::GatewaySetup setup;
        // The domain is written into the settings here, so changing m_spfTestDomain after Start no
        // longer reaches the program.
        setup.settings = "use_setup_wizard=0\nspf_test_domain=" + m_spfTestDomain + "\n" + settings;
        setup.pages = true;
        // The case's rows are added behind those the setup already holds, whereas the domain list
        // is replaced whole: passing {} leaves no domain in it.
        setup.database.insert(setup.database.end(), database.begin(), database.end());
        setup.domains = domains;
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        m_webPort = m_gateway.WebPort();
        // The web port is known only once the program runs, hence a pointer filled here and not a
        // plain member.
        m_browser = std::make_unique<testsupport::PageBrowser>(m_webPort);
        // The checks wait on their peers' time-outs.
        m_browser->SetAnswerTimeout(kCheckTimeoutMs);
        // The password has to fit the database rows passed in: the case that stores admin_password
        // "changed" also logs in with "changed". Get relies on the session this login opens.
        ASSERT_TRUE(m_browser->LogIn("admin", password, "/Check.srv"));
    }

    // The domain row 7 asks about; empty leaves the row unchecked.
    std::string m_spfTestDomain = "brevanta.com";

    void TearDown() override
    {
        // A program that did not come up was already reported by Start, so the exit code is asked
        // for only while it runs.
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0);
        }
    }

    HttpAnswer Exchange(const std::string& raw)
    {
        // A new client for each request, sending the text exactly as given. No session goes along
        // unless the text holds a cookie, which lets a case ask as a stranger or with HEAD.
        HttpTestClient client(m_webPort);
        return client.Exchange(raw, kCheckTimeoutMs);
    }

    // The page's own link: a query carries the session's token.
    std::string Get(const std::string& query) { return m_browser->Get("/Check.srv" + query).body; }

    static constexpr int kCheckTimeoutMs = 2 * testsupport::kHangGuardMs;
    // Declared before the gateway, so it exists when Start needs its port and is destroyed only
    // after the gateway that talks to it.
    testsupport::FakeSMTPServer m_mta;
    testsupport::Gateway m_gateway;
    uint16_t m_webPort = 0;
    std::unique_ptr<testsupport::PageBrowser> m_browser;
};

TEST_F(CheckGatewayTest, EveryRowPassesAgainstLivePeers)
{
    // The fake service has to exist before Start, because its port goes into the settings. As a
    // local it lives to the end of the case, and so through the whole check.
    testsupport::FakeCloudServer cloud;
    Start("qpv_url=127.0.0.1\nqpv_port=" + std::to_string(cloud.Port()) + "\n");
    m_gateway.DNS().AddTXT("brevanta.com", {"v=spf1 -all"});
    const std::string port = std::to_string(m_gateway.ProxyPort());

    const std::string page = Get("?CheckCount=1");
    // This row passes and still gives advice: the proxy listens on a test port, and the page
    // recommends 25 without failing the row for it.
    EXPECT_THAT(page, HasSubstr(Row("SMTP proxy", "Passed",
                                    "The check noticed you are running ZARN Proxy on 127.0.0.1 port " + port +
                                        ", we recommend <br/>you change this to SMTP port 25. Then restart ZARN.")));
    EXPECT_THAT(page, HasSubstr(Row("Mail server (MTA)", "Passed", "None")));
    EXPECT_THAT(page, HasSubstr(Row("Vantrel cloud service", "Passed", "None")));
    EXPECT_THAT(page, HasSubstr(Row("Local domains", "Passed", "None")));
    // A fresh database still has the default password.
    EXPECT_THAT(page, HasSubstr(Row("Administrator password", "Failed",
                                    "The admin account password is still the default. <br/><a "
                                    "href=\"ChangeSystemPassword.srv\" >Click here</a> to fix this then re test")));
    EXPECT_THAT(page, HasSubstr(Row("Reserved", "Not Checked", "None")));
    EXPECT_THAT(page, HasSubstr(Row("SPF lookup", "Passed", "None")));
    EXPECT_THAT(page, HasSubstr("value=\"Start system check\""));
}

TEST_F(CheckGatewayTest, EveryRowFailsWithItsAdvice)
{
    // Each failure below has its own cause: this port has no listener for the cloud row, the
    // domain list is empty, and no TXT record is added for the SPF row. The password row goes the
    // other way and passes, since a changed password is stored.
    const uint16_t nothing = testsupport::UnusedPort();
    Start("qpv_url=127.0.0.1\nqpv_port=" + std::to_string(nothing) + "\n", {{"admin_password", "changed"}}, {},
          "changed");
    const std::string proxyPort = std::to_string(m_gateway.ProxyPort());
    const std::string mtaPort = std::to_string(m_mta.Port());
    // Without a proper MTA the proxy greets with its failure text, which is
    // not the proxy's own greeting.
    m_mta.SetGreeting("554 go away");

    // The greeting has to be replaced before this request. It fails two rows at once: the MTA's
    // own, and the proxy's, which passes the trouble on in its greeting.
    const std::string page = Get("?CheckCount=1");
    EXPECT_THAT(page, HasSubstr(Row("SMTP proxy", "Failed",
                                    "The check noticed you are not running ZARN on 127.0.0.1 port " + proxyPort +
                                        ", and something else <br/>is running on this port, Please check Your MTA is "
                                        "not running on port " + proxyPort + ". Then restart ZARN.")));
    EXPECT_THAT(page, HasSubstr(Row("Mail server (MTA)", "Failed",
                                    "No MTA found on 127.0.0.1 port " + mtaPort + ". Please fix this then re test")));
    EXPECT_THAT(page, HasSubstr(Row("Vantrel cloud service", "Failed",
                                    "Unable to communicate with Vantrel on 127.0.0.1 port " + std::to_string(nothing) +
                                        ". Possible causes. <br/>Is this port behind a firewall? <br/>Can your DNS "
                                        "find Vantrel?<br/>Please fix this then re test")));
    EXPECT_THAT(page, HasSubstr(Row("Local domains", "Failed",
                                    "No Domains found, at least one domain must be in the system. <br/><a "
                                    "href=\"Domains.srv\" >Click here</a> to fix this then re test")));
    // The login re-hashed the changed password; it is no longer the default.
    EXPECT_THAT(page, HasSubstr(Row("Administrator password", "Passed", "None")));
    EXPECT_THAT(page, HasSubstr("<td>SPF lookup</td><td>Failed</td><td>No SPF record found using nameserver(" +
                                m_gateway.DNS().Server() +
                                "), port(53) lookup(brevanta.com). Please fix this then re test</td>"));
}

// The SPF row gives the verdict mail from the domain gets: two records give
// no pass.
TEST_F(CheckGatewayTest, TheSPFRowPassesOnlyWhatMailWouldPass)
{
    // With the proxy off, its row and the MTA's are skipped, which leaves the SPF row as the one
    // under test.
    Start("use_mta_proxy=0\n");
    const std::string where =
        "using nameserver(" + m_gateway.DNS().Server() + "), port(53) lookup(brevanta.com)";
    // This record alone passes in EveryRowPassesAgainstLivePeers. The second one for the same name
    // makes the count 2 and turns the row to Failed.
    m_gateway.DNS().AddTXT("brevanta.com", {"v=spf1 -all"});
    m_gateway.DNS().AddTXT("brevanta.com", {"v=spf1 ip4:192.0.2.1 -all"});
    EXPECT_THAT(Get("?CheckCount=1"),
                HasSubstr(Row("SPF lookup", "Failed",
                              "2 SPF records found " + where +
                                  ": mail gets no SPF pass from them. Please fix this then re test")));
}

TEST_F(CheckGatewayTest, SkippedRowsWaitingPageAndLogin)
{
    // The two switches live in different places: use_mta_proxy in the settings file, use_spf in
    // the database. No qpv_url line is given, so the cloud service counts as not configured.
    Start("use_mta_proxy=0\n", {{"use_spf", "0"}});
    std::string page = Get("?CheckCount=1");
    EXPECT_THAT(page, HasSubstr(Row("SMTP proxy", "Passed", "Not using proxy")));
    EXPECT_THAT(page, HasSubstr(Row("Mail server (MTA)", "Passed", "Not using proxy")));
    EXPECT_THAT(page, HasSubstr(Row("SPF lookup", "Passed", "Not using SPF")));
    // No cloud service configured: nothing is asked, and that is no error.
    EXPECT_THAT(page, HasSubstr(Row("Vantrel cloud service", "Not Checked",
                                    "The cloud service is not configured (qpv_url in the settings file is empty)")));
    // The row's text alone would not show that nothing was asked. The log is therefore read after
    // the check has run, and no line of it may name the cloud check.
    for (const std::string& line : m_gateway.LogMessages()) {
        EXPECT_THAT(line, Not(HasSubstr("DoVantrelCheck")));
    }

    // Two requests that run no check look different: without CheckCount the rows read "Not
    // Checked" and "None", with CheckCount=2 both cells stay blank.
    page = Get("");
    EXPECT_THAT(page, HasSubstr(Row("SMTP proxy", "Not Checked", "None")));
    EXPECT_THAT(page, HasSubstr(Row("SPF lookup", "Not Checked", "None")));
    EXPECT_THAT(Get("?CheckCount=2"), HasSubstr(Row("SMTP proxy", "", "")));

    // A POST does not check anything itself. It answers with the waiting page, whose refresh after
    // one second asks for CheckCount=1 and so starts the check. The address has to carry the
    // token, because a request without it is refused, as shown further down.
    const HttpAnswer wait = m_browser->Post("/Check.srv", "x");
    EXPECT_THAT(wait.body, HasSubstr("<meta http-equiv=\"refresh\" "
                                     "content=\"1;url=Check.srv?CheckCount=1&menu_title=System&menu_selected=Check"
                                     "&token=" +
                                     m_browser->Token() + "\"/>"));
    EXPECT_THAT(wait.body, HasSubstr("<h1>Please Wait</h1>"));
    EXPECT_THAT(wait.body, HasSubstr(Row("Reserved", "Checking", "None")));
    EXPECT_THAT(wait.body, Not(HasSubstr("Start system check")));

    EXPECT_THAT(Exchange("GET /Check.srv?CheckCount=1 HTTP/1.1\r\n\r\n").body, HasSubstr("name=\"userid\""));
    // The copy is still logged in and lacks just the token, so the refusal comes from the token
    // and not from a missing login. Working on a copy leaves m_browser's own setting alone.
    testsupport::PageBrowser elsewhere = *m_browser;
    elsewhere.SendToken(false);
    const std::string unverified = elsewhere.Get("/Check.srv?CheckCount=1").body;
    EXPECT_THAT(unverified, HasSubstr("The request could not be verified; nothing was changed."));
    EXPECT_THAT(unverified, HasSubstr(Row("SMTP proxy", "Not Checked", "None")))
        << "a link from elsewhere checks nothing";
    // Sent without a session and still answered 501 instead of the login form. Head and body are
    // joined so that the message may stand in either.
    const HttpAnswer head = Exchange("HEAD /Check.srv HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 501);
    EXPECT_THAT(head.head + head.body, HasSubstr("This method (Check::DoHead) is not yet implemented."));
}

}  // namespace

TEST_F(CheckGatewayTest, WithoutATestDomainTheSPFRowAsksNothing)
{
    // Has to come before Start, which copies the domain into the settings. SPF itself stays
    // switched on, so the row reads "Not Checked" and not "Passed" with "Not using SPF".
    m_spfTestDomain.clear();
    Start("");
    EXPECT_THAT(Get("?CheckCount=1"), HasSubstr(Row("SPF lookup", "Not Checked", "None")));
}
