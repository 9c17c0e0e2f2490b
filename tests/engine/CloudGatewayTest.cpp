// The cloud reputation service end to end: the real zarn program with one
// cloud worker, a fake MTA and a fake cloud service on 127.0.0.1. Each
// outcome is checked where the world sees it: the client's reply, what the
// service was asked and sent, the quarantine and tracking rows, the log.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeCloudServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"

#include "database/FilterBlackListingTable.h"
#include "database/FilterFields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::FakeCloudServer;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;

constexpr const char* kCloudOutsideClient = "test_client_ip=203.0.113.7\n";
constexpr const char* kOneWorker = "maxProcessThreads=1\n";
constexpr const char* kCloudQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";
// A hang guard for the end of a mail: far above any wait a test sets up.
constexpr int kVerdictGuardMs = 2 * testsupport::kHangGuardMs;

// A newsletter of a few hundred words: long enough for its signature to
// find near copies.
std::string Prose(const std::vector<std::string>& words)
{
    std::string text;
    for (size_t line = 0; line < 40; ++line) {
        for (size_t word = 0; word < 8; ++word) {
            text += words[(line * 7 + word * 3 + line * word) % words.size()];
            text += word == 7 ? "\r\n" : " ";
        }
    }
    return text + "Visit our shop before the offer ends.";
}

const std::string kOffer =
    Prose({"garden", "kitchen", "lighting", "furniture", "discount", "offer", "family", "summer", "winter", "delivery",
           "premium", "classic", "outdoor", "storage", "cushion", "lantern", "ceramic", "timber"});
const std::string kMinutes = Prose({"board", "meeting", "budget", "review", "minutes", "agenda", "quarter", "report",
                                    "finance", "audit", "members", "approved", "proposal", "vote"});

std::vector<std::string> MailLines(const std::string& body)
{
    return {"From: Shop <shop@outside.example>",
            "To: rcpt@local.test",
            "Subject: warehouse sale",
            "",
            body,
            "Visit our shop in the high street before the offer ends."};
}

class CloudGatewayTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        }
    }

    void Start(const std::string& settings, GatewaySetup setup = {})
    {
        setup.settings = kCloudOutsideClient + m_cloud.Settings() + settings;
        setup.database.insert(setup.database.begin(), {{"gray_listing", "0"}, {"logging_level", "1"}});
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    // One session with one mail; the reply to its end.
    std::string Send(const std::vector<std::string>& lines) const
    {
        auto client = m_gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        EXPECT_EQ(client->Command("MAIL FROM:<shop@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        client->Command("DATA");
        for (const std::string& line : lines) {
            client->Send(line);
        }
        const std::string reply = client->Command(".", kVerdictGuardMs);
        client->Command("QUIT");
        return reply;
    }

    size_t LogCount(const std::string& text) const
    {
        const auto messages = m_gateway.LogMessages();
        return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
            return message.find(text) != std::string::npos;
        }));
    }

    FakeSMTPServer m_mta;
    FakeCloudServer m_cloud;
    Gateway m_gateway;
};

TEST_F(CloudGatewayTest, ASpamVerdictRefusesAndCopiesAreThenKnownFromTheCache)
{
    m_cloud.SetCheckAnswer(FakeCloudServer::Answer::kSpam);
    Start(kOneWorker);
    EXPECT_EQ(Send(MailLines(kOffer)), kRefused);

    // The service was asked once, after the login the fake checked.
    EXPECT_EQ(m_cloud.LoginCount(), 1);
    const auto lines = m_cloud.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "protocol QPV/1 127.0.0.1 zarn;%203.0.0.21%20{W}");
    const auto checks = m_cloud.Checks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(checks[0], std::regex(R"(\d+ ContentCheck 0 101 \d+ [0-9a-f]{32} 1027 [0-9a-f]{128})")))
        << checks[0];

    // The same mail, and a near copy with one word changed: refused without asking.
    EXPECT_EQ(Send(MailLines(kOffer)), kRefused);
    std::string nearCopy = kOffer;
    nearCopy.replace(nearCopy.find("kitchen"), 7, "pantry");
    EXPECT_EQ(Send(MailLines(nearCopy)), kRefused);
    EXPECT_EQ(m_cloud.Checks().size(), 1u);

    EXPECT_THAT(m_gateway.Query("select quarantined_by_id, email_sourceip from quarantined order by quarantined_id;"),
                ElementsAre("1|203.0.113.7", "1|203.0.113.7", "1|203.0.113.7"));
    EXPECT_THAT(m_gateway.Query("select status_id, track_description from track order by track_id;"),
                ElementsAre("1|Vantrel: IP(203.0.113.7): " + std::string(kRefused),
                            "1|Vantrel cache: IP(203.0.113.7): " + std::string(kRefused),
                            "1|Vantrel cache: IP(203.0.113.7): " + std::string(kRefused)));
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
    EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    EXPECT_EQ(m_gateway.Setting("todays_totals"), "3;0;3;0;0;0;0;0;0;0");
    // The password is known to the program only as a setting it masks.
    for (const std::string& message : m_gateway.LogMessages()) {
        EXPECT_THAT(message, testing::Not(HasSubstr(FakeCloudServer::kPassword)));
    }
}

TEST_F(CloudGatewayTest, ACleanVerdictDeliversAndSpamOfAnotherFilterIsUploaded)
{
    GatewaySetup setup;
    setup.seed = [] {
        FilterBlackListingTable().New(static_cast<int>(FilterField::kBody), static_cast<int>(FilterSearch::kText),
                                      "pills", "pills");
    };
    Start(std::string(kOneWorker) + "use_filter_black_listing_upload=1\n", setup);
    EXPECT_EQ(Send(MailLines(kOffer)), kCloudQueued);
    ASSERT_EQ(m_mta.Mails().size(), 1u);
    EXPECT_THAT(m_mta.Mails()[0], HasSubstr("X-ZARN-status: Clean"));

    EXPECT_EQ(Send(MailLines("Cheap pills, order now while stocks last.")), kRefused);
    ASSERT_TRUE(m_cloud.WaitForUploadedMails(1, kVerdictGuardMs));
    const auto uploads = m_cloud.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    std::smatch header;
    ASSERT_TRUE(std::regex_match(uploads[0], header, std::regex(R"(\d+ UploadContent (\d+) 101)"))) << uploads[0];
    const std::string uploaded = m_cloud.UploadedMails()[0];
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), '\n') + 1, std::stol(header[1]));
    EXPECT_THAT(uploaded, HasSubstr("pills"));
    EXPECT_EQ(m_cloud.Checks().size(), 2u);  // both were checked first
    EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    // Processed 2, ok 1, custom filter 1, reported 1.
    EXPECT_EQ(m_gateway.Setting("todays_totals"), "2;1;0;0;0;1;0;0;1;0");
}

TEST_F(CloudGatewayTest, AFailingServiceNeverHoldsAMailPastItsTimeOut)
{
    struct Case {
        const char* name;
        std::function<void(FakeCloudServer&)> fault;
        std::string settings;
        std::string logged;
    };
    // A large milter_timeout: a worker that failed to wake the session would
    // leave the client waiting into the hang guard.
    const std::string longWait = "milter_timeout=600\n";
    const Case cases[] = {
        {"login refused", [](FakeCloudServer& cloud) { cloud.SetRefuseLogin(true); }, longWait,
         "Warning: FilterManagerThread::HandleMail - AuthenticationException - NativeQPVSocket::CheckResponse "
         "- Authentication Failed"},
        {"service down", nullptr, longWait, "Error: FilterManagerThread::HandleMail - SocketException - "},
        {"error reply", [](FakeCloudServer& cloud) { cloud.SetCheckAnswer(FakeCloudServer::Answer::kError); }, longWait,
         "Not in qpv cache..."},
        {"connection dropped", [](FakeCloudServer& cloud) { cloud.SetCheckAnswer(FakeCloudServer::Answer::kClose); },
         longWait, "NativeQPVFilter::Filter::NativeQPVSocketException - Connection closed"},
        // The worker waits its six seconds for the silent service (twenty
        // by default); the session gives up after its own two.
        {"silent service", [](FakeCloudServer& cloud) { cloud.SetCheckAnswer(FakeCloudServer::Answer::kSilent); },
         "milter_timeout=2\nqpv_timeout=6000\n", "Successfully added Email ID("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        FakeCloudServer cloud;
        std::string service = cloud.Settings();
        if (!c.fault) {
            service += "qpv_port=" + std::to_string(testsupport::UnusedPort()) + "\n";
        } else {
            c.fault(cloud);
        }
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = kCloudOutsideClient + service + kOneWorker + c.settings;
        setup.database = {{"gray_listing", "0"}, {"logging_level", "1"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        client->Command("MAIL FROM:<shop@outside.example>");
        client->Command("RCPT TO:<rcpt@local.test>");
        client->Command("DATA");
        for (const std::string& line : MailLines(kOffer)) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command(".", kVerdictGuardMs), kCloudQueued);
        client->Command("QUIT");
        EXPECT_EQ(mta.Mails().size(), 1u);
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        const auto messages = gateway.LogMessages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
            return message.find(c.logged) != std::string::npos;
        })) << c.logged;
    }
}

// A verdict that names another mail answers another question: it decides
// nothing for this one, which goes on unjudged by the service, and the
// connection that carried it is not used again.
TEST_F(CloudGatewayTest, AVerdictNamingAnotherMailDecidesNothingForThisOne)
{
    m_cloud.SetCheckAnswer(FakeCloudServer::Answer::kOtherMail);
    Start(kOneWorker);
    EXPECT_EQ(Send(MailLines(kOffer)), kCloudQueued);
    EXPECT_EQ(Send(MailLines(kMinutes)), kCloudQueued);
    EXPECT_EQ(m_mta.Mails().size(), 2u);
    EXPECT_EQ(m_cloud.Checks().size(), 2u);
    EXPECT_EQ(m_cloud.ConnectionCount(), 2);
    // Control: the same verdict naming the mail refuses it.
    m_cloud.SetCheckAnswer(FakeCloudServer::Answer::kSpam);
    EXPECT_EQ(Send(MailLines(kOffer)), kRefused);
    EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    EXPECT_EQ(LogCount("FilterManagerThread::HandleMail - NativeQPVException - NativeQPVSocket - a reply for another "
                       "mail than Email ID("),
              2u);
}

// The service trickles its verdict a byte at a time, each byte long within
// qpv_timeout, the whole far past it: the reply ends at qpv_timeout, the
// mail goes on unjudged, and the one worker checks the next mails. The
// session's own wait (milter_timeout) is the hang guard: only the reply's
// time-out ends the wait.
TEST_F(CloudGatewayTest, ATrickledVerdictEndsAtTheReplyTimeOutAndTheNextMailsAreChecked)
{
    // Long enough for the other mails' whole replies on a busy machine
    // under the sanitizers (at one second they missed it).
    constexpr int kReplyTimeoutMs = 30000;
    constexpr auto kByteGap = std::chrono::milliseconds(3000);
    // The verdict's 30-odd bytes take three times the reply's time-out.
    static_assert(kByteGap * 30 >= 3 * std::chrono::milliseconds(kReplyTimeoutMs));
    m_cloud.SetCheckAnswer(FakeCloudServer::Answer::kSpam);
    m_cloud.TrickleChecks(1, kByteGap);
    Start(std::string(kOneWorker) + "qpv_timeout=" + std::to_string(kReplyTimeoutMs) + "\n");
    EXPECT_EQ(Send(MailLines(kOffer)), kCloudQueued);
    ASSERT_TRUE(m_cloud.WaitForEndedConnections(1, kVerdictGuardMs));
    EXPECT_EQ(m_cloud.TrickledCount(), 1);
    // The next mails, each far from the others, each a verdict of the
    // service's own.
    const std::string bodies[] = {
        kMinutes,
        Prose({"harbour", "ferry", "timetable", "passengers", "crossing", "island", "tickets", "weather", "deck",
               "captain", "cabin", "luggage", "departure", "arrival"}),
        Prose({"library", "novel", "poetry", "author", "reading", "chapter", "lending", "shelves", "catalogue",
               "archive", "manuscript", "edition", "preface", "index"}),
    };
    for (const std::string& body : bodies) {
        EXPECT_EQ(Send(MailLines(body)), kRefused);
    }
    EXPECT_EQ(m_cloud.Checks().size(), 4u);
    EXPECT_EQ(m_mta.Mails().size(), 1u);
    EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    EXPECT_EQ(LogCount("Debug: FilterManagerThread::HandleMail - TCPSocketTimeoutException - TCPSocket::ReadLineBefore"),
              1u);
}

TEST_F(CloudGatewayTest, AFullQueueSkipsTheCheckInsteadOfWaiting)
{
    // No worker drains the queue: each queued mail waits its one second.
    Start("maxProcessThreads=0\nqpv_queue_max=1\nmilter_timeout=1\n");
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(Send(MailLines("Report number " + std::to_string(index) + " of the quarter.")), kCloudQueued);
    }
    EXPECT_EQ(m_mta.Mails().size(), 4u);
    // The logger thread writes these lines some time after the replies; the
    // stop writes out all it holds.
    EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    EXPECT_EQ(LogCount("to FilterManagerThread Queue for checking..."), 2u);
    EXPECT_EQ(LogCount("not added to QPV queue max reached..."), 2u);
}

TEST_F(CloudGatewayTest, TrimmingForgetsTheOldestVerdicts)
{
    m_cloud.SetCheckAnswer(FakeCloudServer::Answer::kSpam);
    Start(std::string(kOneWorker) + "qpv_max_cache_size=1\n");
    const auto first = MailLines(kOffer);
    const auto second = MailLines(kMinutes);
    EXPECT_EQ(Send(first), kRefused);
    EXPECT_EQ(Send(first), kRefused);  // from the cache
    EXPECT_EQ(m_cloud.Checks().size(), 1u);
    EXPECT_EQ(Send(second), kRefused);  // a second entry: the trim empties the cache
    EXPECT_EQ(Send(first), kRefused);
    EXPECT_EQ(m_cloud.Checks().size(), 3u);
    EXPECT_EQ(Send(first), kRefused);
    EXPECT_EQ(m_cloud.Checks().size(), 3u);
}

TEST_F(CloudGatewayTest, UnderLoadEveryMailGetsAVerdictWhileTheQueueAndTheCacheStayBounded)
{
    constexpr int kClients = 12;
    m_cloud.SetCheckAnswer(FakeCloudServer::Answer::kSpam);
    // Every client plays the same outside address: room for all of them.
    Start(std::string(kOneWorker) + "qpv_queue_max=2\nqpv_max_cache_size=1\nmilter_timeout=30\nmax_smtp_channel=100\n");
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> clients;
    for (int index = 0; index < kClients; ++index) {
        clients.emplace_back([&, index] {
            // Words of its own for each mail: no copy is near another.
            std::vector<std::string> words;
            for (const char* word : {"offer", "sale", "garden", "kitchen", "lamp", "chair", "table", "rug", "vase",
                                     "clock", "shelf", "bowl", "mug"}) {
                words.push_back(word + std::string(1, static_cast<char>('a' + index)));
            }
            replies[index] = Send(MailLines(Prose(words)));
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    // Refused by a verdict, or delivered when the queue was full or the
    // wait ran out; never left hanging or failed.
    for (const std::string& reply : replies) {
        EXPECT_THAT(reply, testing::AnyOf(kRefused, kCloudQueued));
    }
    EXPECT_GE(static_cast<int>(std::count(replies.begin(), replies.end(), std::string(kRefused))), 1);
    EXPECT_LE(m_cloud.Checks().size(), static_cast<size_t>(kClients));
    EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    // More spam entries than the cache may hold: it was trimmed.
    EXPECT_GE(LogCount("removed from cache..."), 1u);
}

}  // namespace
