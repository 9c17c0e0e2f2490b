// The settings the pages change, as the mail sessions of the real program
// see them: a change reaches the next mail of a session already open, not
// only the sessions that start after it; and the values the writers take
// still make a program that starts, takes mail and serves its pages.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"
#include "tests/web/PageBrowser.h"

#include "admin/mail/Bayesian.h"
#include "framework/Base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::PageBrowser;
using testsupport::SMTPTestClient;

namespace {

constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kReportDispositionEnd = "; filename=ReportSpam.html\r\n";

// The mail's report-spam part: its disposition ("attachment" or "inline")
// and its link as the reader's mail program shows it (decoded).
struct ReportPart {
    std::string disposition;
    std::string html;
};

ReportPart ReportPartOf(const std::string& mail)
{
    ReportPart part;
    const size_t end = mail.find(kReportDispositionEnd);
    if (end == std::string::npos) {
        return part;
    }
    const size_t start = mail.rfind(' ', end) + 1;
    part.disposition = mail.substr(start, end - start);
    // The base64 lines after the part's empty line, up to the next empty line.
    const size_t body = mail.find("\r\n\r\n", end) + 4;
    std::string encoded = mail.substr(body, mail.find("\r\n\r\n", body) - body);
    std::erase(encoded, '\r');
    std::erase(encoded, '\n');
    part.html = Base64::Decode(encoded);
    return part;
}

class SettingsGatewayTest : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::GatewaySetup setup;
        // The program judges the client as if it came from this
        // documentation address; no packet ever goes there.
        setup.settings = "use_setup_wizard=0\ntest_client_ip=203.0.113.7\nuse_remote_action=1\n";
        setup.database = {{"gray_listing", "0"}, {"use_report_spam", "1"}};
        setup.blackListed = {"*@spam.example"};
        setup.pages = true;
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    void TearDown() override { EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError(); }

    // The envelope, DATA and the mail; the reply to its end.
    static std::string Send(SMTPTestClient& client, const std::string& from)
    {
        EXPECT_EQ(client.Command("MAIL FROM:<" + from + ">"), "250 2.1.0 Ok");
        EXPECT_EQ(client.Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client.Command("DATA"), "354 Enter mail, end with \".\" on a line by itself");
        for (const std::string& line : {"From: " + from, std::string("Subject: figures"), std::string(),
                                        std::string("The figures for the quarter.")}) {
            client.Send(line);
        }
        return client.Command(".");
    }

    // The administrator's changes, posted through the two pages' forms as
    // a browser sends them.
    void ChangeOnThePages(const std::string& refusal, const std::string& webHost, const std::string& webPort)
    {
        PageBrowser browser(m_gateway.WebPort());
        ASSERT_TRUE(browser.LogIn("admin", "quinzelt", "/General.srv"));
        EXPECT_THAT(browser
                        .Submit("/General.srv", {{"IncludeReason554", "on"},
                                                 {"ReportSpamAction", "1"},
                                                 {"SmtpMessage554", refusal}})
                        .body,
                    HasSubstr("Successfully updated"));
        EXPECT_THAT(browser
                        .Submit("/SystemConfig.srv", {{"ProxyHostname", "127.0.0.1"},
                                                      {"ProxyPort", std::to_string(m_gateway.ProxyPort())},
                                                      {"MtaHostname", "127.0.0.1"},
                                                      {"MtaPort", m_mta.PortText()},
                                                      {"WebHostname", webHost},
                                                      {"WebPort", webPort}})
                        .body,
                    HasSubstr("Successfully updated system configuration"));
        ASSERT_EQ(m_gateway.Setting("smtp_message_554"), refusal);
        ASSERT_EQ(m_gateway.Setting("web_hostname"), webHost);
    }

    testsupport::FakeSMTPServer m_mta;
    testsupport::Gateway m_gateway;
};

}  // namespace

TEST_F(SettingsGatewayTest, APageChangeReachesTheNextMailOfAnOpenSession)
{
    auto client = m_gateway.Client();
    EXPECT_THAT(client->ReadReply(), HasSubstr("220 "));
    EXPECT_THAT(client->Command("EHLO client.outside.example"), HasSubstr("250 "));

    // Before the change: an attached link to the pages' own address.
    EXPECT_EQ(Send(*client, "sender@outside.example"), kQueued);

    // The pages' next address: this machine's own name, on a port nothing
    // holds ("localhost" makes no link).
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
    const std::string webHost = name;
    const std::string webPort = std::to_string(testsupport::UnusedPort());
    ChangeOnThePages("Refused by the site's rule", webHost, webPort);

    // The same session's next mails follow the pages: the link, then the
    // refusal (which ends the session).
    EXPECT_EQ(Send(*client, "sender@outside.example"), kQueued);
    EXPECT_EQ(Send(*client, "seller@spam.example"),
              "554 Refused by the site's rule [Black Listing From (S): IP(203.0.113.7)]");
    EXPECT_EQ(client->Command("QUIT"), "221 bye");

    const std::vector<std::string> mails = m_mta.Mails();
    ASSERT_EQ(mails.size(), 2u);
    const ReportPart first = ReportPartOf(mails[0]);
    EXPECT_EQ(first.disposition, "attachment");
    EXPECT_THAT(first.html,
                HasSubstr("<a href=\"http://127.0.0.1:" + std::to_string(m_gateway.WebPort()) + "/ReportSpam.srv?"));
    const ReportPart second = ReportPartOf(mails[1]);
    EXPECT_EQ(second.disposition, "inline");
    EXPECT_THAT(second.html, HasSubstr("<a href=\"http://" + webHost + ":" + webPort + "/ReportSpam.srv?"));
}

// Every setting at an edge of what the writers take (the JSON "set" and the
// pages): the program started again on them takes mail and serves its
// pages, which show what was stored.
TEST_F(SettingsGatewayTest, TheValuesTheWritersTakeStillTakeMailAndServeThePagesAfterARestart)
{
    PageBrowser browser(m_gateway.WebPort());
    ASSERT_TRUE(browser.LogIn("admin", "quinzelt", "/General.srv"));
    const std::pair<const char*, std::string> taken[] = {
        {"housekeeping_quaratine", "30"},
        {"housekeeping_graylisting", "1"},
        {"housekeeping_graylisting_friends", "35"},
        {"housekeeping_delivered", "7"},
        {"housekeeping_bayesian", "60"},
        {"expire_login_minutes", "3"},
        {"digest_report_time", "1"},
        {"view_body_max", "500"},
        {"bayesian_max", "10"},
        {"logging_level", "1"},
        {"report_spam_action", "1"},
        {"Action", "0"},
        {"gray_listing", "0"},
        {"use_spf", "0"},
        {"use_rejected", "1"},
        {"use_bayesian", "1"},
        {"digest_report_from", "Digest <digest@local.test>"},
        {"smtp_message_554", "Refused."},
        {"proxy_hostname", "localhost"},
        // The loopback name written absolute, as the MTA's host.
        {"mta_hostname", "localhost."},
        {"mta_port", m_mta.PortText()},
        {"web_hostname", "127.0.0.1"},
    };
    for (const auto& [name, value] : taken) {
        EXPECT_EQ(browser.Post("/SystemConfig.srv",
                               testsupport::FormBody({{"remoteAction", "set"}, {"name", name}, {"value", value}}))
                      .body,
                  "{\"remoteActionResponse\":\"success\"}")
            << name << "=" << value;
    }
    EXPECT_THAT(browser.Submit("/General.srv", {{"HousekeepingTracked", "30"}}).body,
                HasSubstr("Successfully updated general settings"));

    ASSERT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    ASSERT_TRUE(m_gateway.Restart()) << m_gateway.Failure();

    auto client = m_gateway.Client();
    EXPECT_THAT(client->ReadReply(), HasSubstr("220 "));
    EXPECT_THAT(client->Command("EHLO client.outside.example"), HasSubstr("250 "));
    EXPECT_EQ(Send(*client, "sender@outside.example"), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_EQ(m_mta.Mails().size(), 1u);

    PageBrowser again(m_gateway.WebPort());
    ASSERT_TRUE(again.LogIn("admin", "quinzelt", "/General.srv"));
    const std::string page = again.Get("/General.srv").body;
    EXPECT_THAT(page, HasSubstr("name=\"ViewBodyMax\""));
    EXPECT_THAT(page, HasSubstr("value=\"500\""));
    for (const auto& [name, value] : taken) {
        EXPECT_EQ(m_gateway.Setting(name), value) << "the start changed no setting";
    }
}

// Two administrators at once, each in a session of their own: two writes
// released together that each pass alone but not both (the proxy and the
// pages on one port) never leave that pair stored, whichever comes first.
// The JSON "set" against "set", and the System page against "set".
TEST_F(SettingsGatewayTest, TwoWritersAtOnceNeverStoreAPairTheCheckRefuses)
{
    constexpr int kRounds = 100;
    const std::string proxyPort = std::to_string(testsupport::UnusedPort());
    const std::string webPort = std::to_string(testsupport::UnusedPort());
    const std::string shared = std::to_string(testsupport::UnusedPort());
    PageBrowser first(m_gateway.WebPort());
    PageBrowser second(m_gateway.WebPort());
    ASSERT_TRUE(first.LogIn("admin", "quinzelt", "/SystemConfig.srv"));
    ASSERT_TRUE(second.LogIn("admin", "quinzelt", "/SystemConfig.srv"));
    const auto set = [](const std::string& name, const std::string& value) {
        return testsupport::FormBody({{"remoteAction", "set"}, {"name", name}, {"value", value}});
    };
    const std::string page = testsupport::FormBody({{"ProxyHostname", ""},
                                                    {"ProxyPort", shared},
                                                    {"MtaHostname", "127.0.0.1"},
                                                    {"MtaPort", m_mta.PortText()},
                                                    {"WebHostname", ""},
                                                    {"WebPort", webPort}});
    struct Race {
        const char* name;
        std::string firstForm;
        std::string secondForm;
    };
    const Race races[] = {
        {"set against set", set("proxy_port", shared), set("web_port", shared)},
        {"page against set", page, set("web_port", shared)},
    };
    for (const Race& race : races) {
        SCOPED_TRACE(race.name);
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_EQ(first.Post("/SystemConfig.srv", set("proxy_port", proxyPort)).body,
                      "{\"remoteActionResponse\":\"success\"}");
            ASSERT_EQ(first.Post("/SystemConfig.srv", set("web_port", webPort)).body,
                      "{\"remoteActionResponse\":\"success\"}");
            std::latch start(2);
            std::string firstAnswer;
            std::string secondAnswer;
            std::thread other([&] {
                start.arrive_and_wait();
                secondAnswer = second.Post("/SystemConfig.srv", race.secondForm).body;
            });
            start.arrive_and_wait();
            firstAnswer = first.Post("/SystemConfig.srv", race.firstForm).body;
            other.join();

            const std::string storedProxy = m_gateway.Setting("proxy_port");
            const std::string storedWeb = m_gateway.Setting("web_port");
            ASSERT_NE(storedProxy, storedWeb) << "round " << round << ": " << firstAnswer << " / " << secondAnswer;
            // What is stored is what the answers said: a refused write
            // left nothing.
            if (storedProxy == shared) {
                EXPECT_THAT(firstAnswer, HasSubstr("uccess")) << round;
            }
            if (storedWeb == shared) {
                EXPECT_EQ(secondAnswer, "{\"remoteActionResponse\":\"success\"}") << round;
                EXPECT_THAT(firstAnswer, HasSubstr("nothing was changed")) << round;
            }
        }
    }
}

// One administrator posts the corpus page's batch of marks while another
// saves a setting again and again through the JSON "set": neither write
// enters the other's transaction. Every save is answered "success" and
// stored, every batch is answered with the page and all of its marks are
// stored, and the log tells of no transaction begun inside another.
TEST_F(SettingsGatewayTest, CorpusBatchesAndSettingSavesAtOnceAreAllStored)
{
    constexpr int kCorpusRows = 3000;
    constexpr int kBatches = 3;
    m_gateway.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                      std::to_string(kCorpusRows) +
                      ") insert into bayesian (email_from, email_subject, email_body, spam) "
                      "select 'sender' || i || '@outside.example', 'subject ' || i, 'body ' || i, 0 from n;");
    const std::vector<std::string> ids = m_gateway.Query("select bayesian_id from bayesian order by bayesian_id");
    ASSERT_EQ(ids.size(), static_cast<size_t>(kCorpusRows));

    PageBrowser marker(m_gateway.WebPort());
    PageBrowser saver(m_gateway.WebPort());
    ASSERT_TRUE(marker.LogIn("admin", "quinzelt", "/Bayesian.srv"));
    ASSERT_TRUE(saver.LogIn("admin", "quinzelt", "/SystemConfig.srv"));

    std::atomic<bool> marking{true};
    std::vector<std::string> saveFailures;
    int saves = 0;
    std::thread saving([&] {
        while (marking.load() || saves == 0) {
            const std::string value = std::to_string(400 + saves % 2);
            const std::string answer =
                saver
                    .Post("/SystemConfig.srv",
                          testsupport::FormBody({{"remoteAction", "set"}, {"name", "view_body_max"}, {"value", value}}))
                    .body;
            const std::string stored = m_gateway.Setting("view_body_max");
            if (answer != "{\"remoteActionResponse\":\"success\"}" || stored != value) {
                saveFailures.push_back("save " + std::to_string(saves) + ": " + answer + ", stored " + stored);
            }
            ++saves;
        }
    });
    for (int batch = 0; batch < kBatches; ++batch) {
        const std::string spam = std::to_string((batch + 1) % 2);
        std::string marks;
        for (const std::string& id : ids) {
            marks += (marks.empty() ? "" : "&") + std::string("k=") + id + "&c=1&s=" + spam;
        }
        const testsupport::HttpAnswer answer = marker.Post("/Bayesian.srv", marks);
        EXPECT_EQ(answer.status, 200) << "batch " << batch;
        EXPECT_THAT(answer.body, Not(HasSubstr(Bayesian::kBatchNotStored))) << "batch " << batch;
        EXPECT_EQ(m_gateway.Query("select count(*) from bayesian where spam = " + spam),
                  std::vector<std::string>{std::to_string(kCorpusRows)})
            << "batch " << batch;
    }
    marking = false;
    saving.join();
    EXPECT_THAT(saveFailures, IsEmpty()) << "of " << saves << " saves";
    EXPECT_THAT(m_gateway.LogMessages(), Not(Contains(HasSubstr("within a transaction"))));
}
