// The MTA connection a session keeps while its mail is judged, end to end:
// the real zarn program between an SMTP client and a fake MTA on
// 127.0.0.1. What each connection of the MTA saw is checked command by
// command, with the client's replies and the tracking rows: mails that
// follow each other on one connection, a verdict slower than the keep time,
// a kept connection that breaks before or after the end of data, the limit
// of mails per connection, the refusals that reset it, a connection the MTA
// ended while the client paused between two mails or failed inside the
// envelope, and the QUIT that ends every connection the MTA still serves.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeCloudServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/FakeSMTPServerProcess.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include <algorithm>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

namespace {
// Apart from the other files of a unity build.
namespace keptconnection {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using testsupport::FakeCloudServer;
using testsupport::FakeSMTPServer;
using testsupport::FakeSMTPServerProcess;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;

constexpr const char* kEhlo = "EHLO client.outside.example";
constexpr const char* kFilteredEhlo =
    "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN\n250-8BITMIME\n250 HELP";
constexpr const char* kLocalData = "354 Enter mail, end with \".\" on a line by itself";
constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";
constexpr const char* kGreyListed = "451 smtp server, please try again later.";
constexpr const char* kMTAFailed = "451 smtp server, please try again later";
constexpr const char* kClosing = "421 4.7.0 closing connection";
constexpr const char* kMTALost = "451 4.4.2 smtp server connection lost, please try again later";
// What Postfix says, and then does, when a client was idle past smtpd_timeout.
constexpr const char* kIdleTimeout = "421 4.4.2 fake.test Error: timeout exceeded";
constexpr const char* kFrom = "MAIL FROM:<sender@outside.example>";
constexpr const char* kTo = "RCPT TO:<rcpt@local.test>";
// The program judges the client as if it came from this documentation
// address; no packet ever goes there.
constexpr const char* kOutsideClient = "test_client_ip=203.0.113.7\n";
// A hang guard for a verdict: far above any wait a test sets up.
constexpr int kVerdictGuardMs = 2 * testsupport::kHangGuardMs;
// A keep time no verdict outlasts, however busy the machine: the kept
// connection ends only where a test makes it end.
constexpr const char* kKeepLong = "replay_keep_time=600000\n";
// The MTA time-out of a test that runs into it: the MTA holds back only the
// reply under test and answers every other line at once, from a process of
// its own (FakeSMTPServerProcess), so a stalled test process delays none.
constexpr int kMTATimeOutUnderTestMs = 5000;
const std::string kMTATimeOutUnderTest = "mta_timeout=" + std::to_string(kMTATimeOutUnderTestMs) + "\n";

// A body of some hundred words, enough for the cloud service to be asked.
std::string Prose()
{
    const char* const words[] = {"garden", "kitchen", "lighting", "furniture", "discount", "offer",
                                 "family", "summer",  "winter",   "delivery",  "premium",  "classic"};
    std::string text;
    for (size_t line = 0; line < 30; ++line) {
        for (size_t word = 0; word < 8; ++word) {
            text += words[(line * 5 + word * 3 + line * word) % std::size(words)];
            text += word == 7 ? "\r\n" : " ";
        }
    }
    return text + "Visit our shop before the offer ends.";
}

std::vector<std::string> MailLines(const std::string& subject)
{
    return {"From: Sender <sender@outside.example>", "To: rcpt@local.test", "Subject: " + subject, "", Prose()};
}

// A connection's lines without the mail's data: its commands, each end of
// data as ".". A DATA that no end of data follows was refused: the lines
// after it are commands.
std::vector<std::string> Commands(const std::vector<std::string>& lines)
{
    std::vector<std::string> commands;
    bool inData = false;
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        if (inData && *line != ".") {
            continue;
        }
        commands.push_back(*line);
        inData = *line == "DATA" && std::find(line, lines.end(), ".") != lines.end();
    }
    return commands;
}

class DeliveryConnectionTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        }
    }

    // Grey listing is off unless a test turns it on.
    void Start(const std::string& settings = kKeepLong, GatewaySetup setup = {})
    {
        setup.settings = kOutsideClient + settings;
        setup.database.insert(setup.database.begin(), {"gray_listing", "0"});
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    std::unique_ptr<SMTPTestClient> Greeted() const
    {
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        EXPECT_EQ(client->Command(kEhlo), kFilteredEhlo);
        return client;
    }

    // The envelope, DATA and the mail's lines, up to its end of data.
    static void SendMail(SMTPTestClient& client, const std::string& from, const std::string& subject)
    {
        EXPECT_EQ(client.Command("MAIL FROM:" + from), "250 2.1.0 Ok");
        EXPECT_EQ(client.Command(kTo), "250 2.1.5 Ok");
        EXPECT_EQ(client.Command("DATA"), kLocalData);
        for (const std::string& line : MailLines(subject)) {
            client.Send(line);
        }
        client.Send(".");
    }

    static std::string Send(SMTPTestClient& client, const std::string& subject)
    {
        SendMail(client, "<sender@outside.example>", subject);
        return client.ReadReply(kVerdictGuardMs);
    }

    // A gateway of the test's own in front of the MTA, grey listing off.
    template <class MTA>
    static void StartOwn(Gateway& gateway, const MTA& mta, const std::string& settings)
    {
        GatewaySetup setup;
        setup.settings = kOutsideClient + settings;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    }

    // A client of that gateway that has given the null sender and two
    // recipients.
    static std::unique_ptr<SMTPTestClient> EnvelopeSent(const Gateway& gateway)
    {
        auto client = gateway.Client();
        client->ReadReply();
        // Without the replay a one-time AUTH challenge stays on offer.
        EXPECT_THAT(client->Command(kEhlo), StartsWith("250-fake.test\n"));
        EXPECT_EQ(client->Command("MAIL FROM:<>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command(kTo), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<other@local.test>"), "250 2.1.5 Ok");
        return client;
    }

    std::vector<std::string> CommandsOf(size_t connection) const
    {
        const auto connections = m_mta.ConnectionLines();
        return connection < connections.size() ? Commands(connections[connection]) : std::vector<std::string>();
    }

    std::vector<std::string> TrackRows() const
    {
        return m_gateway.Query("select status_id, email_subject from track order by track_id;");
    }

    FakeSMTPServer m_mta;
    Gateway m_gateway;
};

TEST_F(DeliveryConnectionTest, TwoMailsFollowEachOtherOnOneMTAConnection)
{
    Start();
    auto client = Greeted();
    EXPECT_EQ(Send(*client, "first"), kQueued);
    SendMail(*client, "<other@outside.example>", "second");
    EXPECT_EQ(client->ReadReply(kVerdictGuardMs), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    ASSERT_TRUE(m_mta.WaitForEndedConnections(1, kVerdictGuardMs));

    EXPECT_EQ(m_mta.ConnectionCount(), 1);
    EXPECT_THAT(CommandsOf(0), ElementsAre(kEhlo, kFrom, kTo, "DATA", ".", "MAIL FROM:<other@outside.example>", kTo,
                                           "DATA", ".", "QUIT"));
    const auto mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_THAT(mails[0].data, HasSubstr("Subject: first\r\n"));
    EXPECT_THAT(mails[1].data, HasSubstr("X-ZARN-smtp-from: <other@outside.example>\r\n"));
    EXPECT_THAT(TrackRows(), ElementsAre("0|first", "0|second"));
}

TEST_F(DeliveryConnectionTest, AVerdictSlowerThanTheKeepTimeIsDeliveredOnANewConnection)
{
    FakeCloudServer cloud;
    cloud.SetCheckAnswer(FakeCloudServer::Answer::kHold);
    // The session would wait two minutes for the cloud; the MTA connection
    // may idle for 50 ms.
    Start(cloud.Settings() + "maxProcessThreads=1\nmilter_timeout=120\nreplay_keep_time=50\n");
    auto client = Greeted();
    SendMail(*client, "<sender@outside.example>", "slow verdict");

    // The kept connection ends while the cloud service still holds the
    // verdict back.
    ASSERT_TRUE(cloud.WaitForChecks(1, kVerdictGuardMs));
    ASSERT_TRUE(m_mta.WaitForEndedConnections(1, kVerdictGuardMs));
    EXPECT_THAT(CommandsOf(0), ElementsAre(kEhlo, kFrom, kTo, "QUIT"));
    EXPECT_THAT(m_mta.Mails(), IsEmpty());

    cloud.ReleaseChecks();
    EXPECT_EQ(client->ReadReply(kVerdictGuardMs), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    ASSERT_TRUE(m_mta.WaitForEndedConnections(2, kVerdictGuardMs));
    EXPECT_THAT(CommandsOf(1), ElementsAre(kEhlo, kFrom, kTo, "DATA", ".", "QUIT"));
    EXPECT_EQ(m_mta.Mails().size(), 1u);
    EXPECT_THAT(TrackRows(), ElementsAre("0|slow verdict"));
}

TEST_F(DeliveryConnectionTest, AKeptConnectionThatBreaksBeforeTheEndOfDataHandsTheMailToANewOne)
{
    struct Case {
        const char* name;
        const char* verb;
        std::optional<std::string> reply;  // std::nullopt: the usual reply
        bool close;
        std::vector<std::string> keptCommands;
    };
    const Case cases[] = {
        {"closed by the MTA while idle", "RCPT", std::nullopt, true, {kEhlo, kFrom, kTo}},
        {"421 to DATA", "DATA", "421 4.4.2 fake.test Error: timeout exceeded", true, {kEhlo, kFrom, kTo, "DATA"}},
        {"closed at DATA", "DATA", "", true, {kEhlo, kFrom, kTo, "DATA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        mta.SetNextReply(c.verb, c.reply, c.close);
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = std::string(kOutsideClient) + kKeepLong;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        EXPECT_EQ(client->Command(kEhlo), kFilteredEhlo);
        SendMail(*client, "<sender@outside.example>", c.name);
        EXPECT_EQ(client->ReadReply(kVerdictGuardMs), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        ASSERT_TRUE(mta.WaitForEndedConnections(2, kVerdictGuardMs));

        const auto connections = mta.ConnectionLines();
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_EQ(Commands(connections[0]), c.keptCommands);
        // Delivered once, after the whole replay.
        EXPECT_THAT(Commands(connections[1]), ElementsAre(kEhlo, kFrom, kTo, "DATA", ".", "QUIT"));
        EXPECT_EQ(mta.Mails().size(), 1u);
        EXPECT_THAT(gateway.Query("select status_id, email_subject from track;"),
                    ElementsAre("0|" + std::string(c.name)));
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

TEST_F(DeliveryConnectionTest, AFailureAfterTheEndOfDataIsAnsweredAndNeverTriedAgain)
{
    struct Case {
        const char* name;
        std::string reply;  // the MTA's reply to the end of data, "" none
        std::string clientReply;
    };
    const Case cases[] = {
        {"closed", "", kMTAFailed},
        // The MTA's own reply, as to any mail it refuses.
        {"421", "421 4.3.0 fake.test Error: going down", "421 4.3.0 fake.test Error: going down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        mta.SetNextReply(".", c.reply, true);
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = std::string(kOutsideClient) + kKeepLong;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        EXPECT_EQ(client->Command(kEhlo), kFilteredEhlo);
        SendMail(*client, "<sender@outside.example>", c.name);
        EXPECT_EQ(client->ReadReply(kVerdictGuardMs), c.clientReply);
        EXPECT_EQ(client->Command("NOOP"), kClosing);
        EXPECT_TRUE(client->WaitClosed());

        // The MTA holds the mail once; no second connection was tried.
        EXPECT_EQ(mta.Mails().size(), 1u);
        EXPECT_EQ(mta.ConnectionCount(), 1);
        EXPECT_THAT(gateway.Query("select status_id, track_description from track;"),
                    ElementsAre("3|: " + c.clientReply));
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

TEST_F(DeliveryConnectionTest, AConnectionCarriesAHundredMailsThenANewOneTakesTheNext)
{
    constexpr int kMails = 101;
    Start();
    auto client = Greeted();
    for (int mail = 0; mail < kMails; ++mail) {
        ASSERT_EQ(Send(*client, "mail " + std::to_string(mail)), kQueued) << mail;
    }
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    ASSERT_TRUE(m_mta.WaitForEndedConnections(2, kVerdictGuardMs));

    ASSERT_EQ(m_mta.ConnectionCount(), 2);
    const std::vector<std::string> first = CommandsOf(0);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::count(first.begin(), first.end(), "."), 100);
    EXPECT_EQ(first.back(), "QUIT");
    // The handshake replayed, then the client's envelope live as ever.
    EXPECT_THAT(CommandsOf(1), ElementsAre(kEhlo, kFrom, kTo, "DATA", ".", "QUIT"));
    EXPECT_EQ(m_mta.Mails().size(), static_cast<size_t>(kMails));
    EXPECT_THAT(m_gateway.Query("select status_id, count(*) from track group by status_id;"),
                ElementsAre("0|" + std::to_string(kMails)));
}

TEST_F(DeliveryConnectionTest, ARefusedOrDeferredMailResetsTheKeptConnection)
{
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::pair<std::string, std::string>> database;
        std::string reply;
        std::vector<std::string> commands;
    };
    const std::vector<std::string> reset = {kEhlo, "MAIL FROM:<seller@spam.example>", kTo, "RSET", "QUIT"};
    const Case cases[] = {
        {"refused", kKeepLong, {{"gray_listing", "0"}}, kRefused, reset},
        {"grey listed", kKeepLong, {{"gray_listing", "1"}}, kGreyListed, reset},
        // Closed at DATA, as without a kept connection.
        {"refused, nothing kept", "replay_keep_time=0\n", {{"gray_listing", "0"}}, kRefused,
         {kEhlo, "MAIL FROM:<seller@spam.example>", kTo, "QUIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = kOutsideClient + c.settings;
        setup.database = c.database;
        // Refused when grey listing is off; a new sender to the grey list.
        if (c.reply == kRefused) {
            setup.blackListed = {"*@spam.example"};
        }
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        EXPECT_EQ(client->Command(kEhlo), kFilteredEhlo);
        SendMail(*client, "<seller@spam.example>", c.name);
        EXPECT_EQ(client->ReadReply(kVerdictGuardMs), c.reply);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        ASSERT_TRUE(mta.WaitForEndedConnections(1, kVerdictGuardMs));

        EXPECT_EQ(mta.ConnectionCount(), 1);
        EXPECT_THAT(Commands(mta.ConnectionLines()[0]), ElementsAreArray(c.commands));
        EXPECT_THAT(mta.Mails(), IsEmpty());
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

// The MTA ends the connection that sat idle past its time-out while the
// client paused after a mail: with a 421, or without a word, and the ending
// may cross the client's next command. Nothing of the next mail is at the
// MTA yet, so a new connection with the handshake replayed takes it, and the
// client never hears of the time-out.
TEST_F(DeliveryConnectionTest, AConnectionTheMTAEndedWhileIdleGivesWayToANewOneBeforeTheNextMail)
{
    const std::string next = "MAIL FROM:<other@outside.example>";
    const std::vector<std::string> firstMail = {kEhlo, kFrom, kTo, "DATA", "."};
    std::vector<std::string> firstMailAndNext = firstMail;
    firstMailAndNext.push_back(next);
    struct Case {
        const char* name;
        // The MTA's reply to the first mail's end of data, or to the next
        // MAIL FROM; the connection closes after it.
        const char* verb;
        std::optional<std::string> reply;
        const char* reset;  // RSET before the next mail
        std::vector<std::string> endedCommands;
    };
    const Case cases[] = {
        {"421 while idle", ".", std::string(kQueued) + "\r\n" + kIdleTimeout, nullptr, firstMail},
        {"closed while idle", ".", std::nullopt, nullptr, firstMail},
        {"421 while idle, then RSET", ".", std::string(kQueued) + "\r\n" + kIdleTimeout, "RSET", firstMail},
        {"closed while idle, then RSET", ".", std::nullopt, "RSET", firstMail},
        {"421 to the next MAIL FROM", "MAIL", std::string(kIdleTimeout), nullptr, firstMailAndNext},
        {"closed at the next MAIL FROM", "MAIL", std::string(), nullptr, firstMailAndNext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        const bool atEndOfData = std::string(c.verb) == ".";
        if (atEndOfData) {
            mta.SetNextReply(c.verb, c.reply, true);
        }
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = std::string(kOutsideClient) + kKeepLong;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        EXPECT_EQ(client->Command(kEhlo), kFilteredEhlo);
        EXPECT_EQ(Send(*client, "first"), kQueued);
        if (!atEndOfData) {
            mta.SetNextReply(c.verb, c.reply, true);
        }
        ASSERT_TRUE(atEndOfData || mta.ConnectionCount() == 1);
        if (c.reset != nullptr) {
            EXPECT_EQ(client->Command(c.reset), "250 2.0.0 Ok");
        }
        SendMail(*client, "<other@outside.example>", "second");
        EXPECT_EQ(client->ReadReply(kVerdictGuardMs), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        ASSERT_TRUE(mta.WaitForEndedConnections(2, kVerdictGuardMs));

        const auto connections = mta.ConnectionLines();
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_EQ(Commands(connections[0]), c.endedCommands);
        std::vector<std::string> replayed = {kEhlo};
        if (c.reset != nullptr) {
            replayed.push_back(c.reset);
        }
        for (const char* line : {next.c_str(), kTo, "DATA", ".", "QUIT"}) {
            replayed.push_back(line);
        }
        EXPECT_EQ(Commands(connections[1]), replayed);
        EXPECT_EQ(mta.Mails().size(), 2u);
        EXPECT_THAT(gateway.Query("select status_id, email_subject from track order by track_id;"),
                    ElementsAre("0|first", "0|second"));
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        // No failed session, no failed MTA.
        for (const std::string& message : gateway.LogMessages()) {
            EXPECT_THAT(message, testing::Not(testing::StartsWith("Error: SMTPChannel")));
        }
    }
}

// The client that leaves after the MTA ended the idle connection hears the
// gateway's goodbye; should no new connection come, the next command is
// deferred, and the client may leave.
TEST_F(DeliveryConnectionTest, AfterTheMTAEndedTheIdleConnectionQuitIsAnsweredHereAndAnMTADownDefers)
{
    m_mta.SetNextReply(".", std::string(kQueued) + "\r\n" + kIdleTimeout, true);
    Start();
    auto leaving = Greeted();
    EXPECT_EQ(Send(*leaving, "first"), kQueued);
    EXPECT_EQ(leaving->Command("QUIT"), "221 bye");
    EXPECT_TRUE(leaving->WaitClosed());
    EXPECT_EQ(m_mta.ConnectionCount(), 1);

    m_mta.SetNextReply(".", std::nullopt, true);
    auto staying = Greeted();
    EXPECT_EQ(Send(*staying, "second"), kQueued);
    ASSERT_TRUE(m_mta.WaitForEndedConnections(2, kVerdictGuardMs));
    m_mta.SetDown(true);
    EXPECT_EQ(staying->Command(kFrom), kMTALost);
    EXPECT_EQ(staying->Command("QUIT"), "221 bye");
    EXPECT_TRUE(staying->WaitClosed());
    EXPECT_THAT(TrackRows(), ElementsAre("0|first", "0|second"));
}

// Until the mail's data went out the MTA holds nothing a new connection
// cannot be given again: a connection that closes or says 421 inside the
// envelope is replaced, the handshake and the envelope the MTA accepted
// replayed, and the command sent again. The client never hears of it, and
// the mail reaches the MTA once.
TEST_F(DeliveryConnectionTest, AnMTAConnectionThatFailsInsideTheEnvelopeGivesWayToANewOne)
{
    const std::string second = "RCPT TO:<other@local.test>";
    const std::string going = "421 4.3.2 fake.test Service shutting down";
    struct Case {
        const char* name;
        std::string settings;
        size_t faultAt;  // the client command the fault is set before
        const char* verb;
        std::optional<std::string> reply;  // std::nullopt: the usual reply
        bool close;
        std::vector<std::string> failedCommands;
    };
    const std::vector<std::string> commands = {kFrom, kTo, second, "DATA"};
    const Case cases[] = {
        {"closed after MAIL's 250", kKeepLong, 0, "MAIL", std::nullopt, true, {kEhlo, kFrom}},
        {"421 to RCPT", kKeepLong, 1, "RCPT", going, true, {kEhlo, kFrom, kTo}},
        {"421 to the second RCPT", kKeepLong, 2, "RCPT", going, true, {kEhlo, kFrom, kTo, second}},
        {"closed at RCPT", kKeepLong, 1, "RCPT", "", true, {kEhlo, kFrom, kTo}},
        {"421 to RCPT, replay off", "use_replay=0\n", 1, "RCPT", going, true, {kEhlo, kFrom, kTo}},
        {"421 to DATA, replay off", "use_replay=0\n", 3, "DATA", going, true, {kEhlo, kFrom, kTo, second, "DATA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = kOutsideClient + c.settings;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        // Without the replay a one-time AUTH challenge stays on offer.
        EXPECT_THAT(client->Command(kEhlo), testing::StartsWith("250-fake.test\n"));
        // The last is DATA's, from the MTA with the replay off.
        const std::vector<std::string> replies = {"250 2.1.0 Ok", "250 2.1.5 Ok", "250 2.1.5 Ok", "354"};
        for (size_t index = 0; index < commands.size(); ++index) {
            if (index == c.faultAt) {
                mta.SetNextReply(c.verb, c.reply, c.close);
            }
            EXPECT_THAT(client->Command(commands[index], kVerdictGuardMs), testing::StartsWith(replies[index]))
                << commands[index];
        }
        for (const std::string& line : MailLines(c.name)) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command(".", kVerdictGuardMs), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        ASSERT_TRUE(mta.WaitForEndedConnections(2, kVerdictGuardMs));

        const auto connections = mta.ConnectionLines();
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_EQ(Commands(connections[0]), c.failedCommands);
        EXPECT_THAT(Commands(connections[1]), ElementsAre(kEhlo, kFrom, kTo, second, "DATA", ".", "QUIT"));
        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_THAT(mails[0].rcptTo, ElementsAre(kTo, second));
        EXPECT_THAT(gateway.Query("select status_id, email_subject from track;"),
                    ElementsAre("0|" + std::string(c.name)));
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        for (const std::string& message : gateway.LogMessages()) {
            EXPECT_THAT(message, testing::Not(testing::StartsWith("Error:")));
        }
    }
}

// No new connection takes the command: the client hears a passing refusal
// of that command alone, never the MTA's 421, and its session goes on. Once
// the MTA is back, the same command goes on a new connection.
TEST_F(DeliveryConnectionTest, ACommandNoNewConnectionTakesIsDeferredAloneAndTheSessionGoesOn)
{
    Start();
    auto client = Greeted();
    EXPECT_EQ(client->Command(kFrom), "250 2.1.0 Ok");
    m_mta.SetNextReply("RCPT", "421 4.3.2 fake.test Service shutting down", true);
    m_mta.SetDown(true);
    EXPECT_EQ(client->Command(kTo, kVerdictGuardMs), kMTALost);
    EXPECT_EQ(client->Command("NOOP", kVerdictGuardMs), kMTALost);
    m_mta.SetDown(false);
    EXPECT_EQ(client->Command(kTo, kVerdictGuardMs), "250 2.1.5 Ok");
    EXPECT_EQ(client->Command("DATA"), kLocalData);
    for (const std::string& line : MailLines("back again")) {
        client->Send(line);
    }
    EXPECT_EQ(client->Command(".", kVerdictGuardMs), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    ASSERT_TRUE(m_mta.WaitForEndedConnections(2, kVerdictGuardMs));

    ASSERT_EQ(m_mta.ConnectionCount(), 2);
    EXPECT_THAT(CommandsOf(0), ElementsAre(kEhlo, kFrom, kTo));
    EXPECT_THAT(CommandsOf(1), ElementsAre(kEhlo, kFrom, kTo, "DATA", ".", "QUIT"));
    EXPECT_EQ(m_mta.Mails().size(), 1u);
    EXPECT_THAT(TrackRows(), ElementsAre("0|back again"));
}

// A command the MTA does not answer within the MTA time-out (its reply held
// past it) is no lost connection: the MTA may still act on it. So that
// connection ends with QUIT, the client hears the gateway's own passing
// refusal once the time-out has passed, no other connection is given the
// command, and the log names the command and the time-out. The other
// commands, the DATA of a kept connection among them, are proved against a
// scripted MTA (MTATimeOutTest); this is the real program's.
TEST_F(DeliveryConnectionTest, ACommandTheMTADoesNotAnswerInTimeIsDeferredAndNeverSentAgain)
{
    FakeSMTPServerProcess mta;
    Gateway gateway;
    ASSERT_NO_FATAL_FAILURE(StartOwn(gateway, mta, std::string(kKeepLong) + kMTATimeOutUnderTest));
    // The reply comes only once the client has heard the time-out's end.
    mta.HoldReplies("RCPT");
    auto client = gateway.Client();
    client->ReadReply();
    EXPECT_EQ(client->Command(kEhlo), kFilteredEhlo);
    EXPECT_EQ(client->Command(kFrom), "250 2.1.0 Ok");
    EXPECT_EQ(client->Command(kTo, kVerdictGuardMs), kMTALost);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_TRUE(client->WaitClosed());
    mta.ReleaseReplies();
    ASSERT_TRUE(mta.WaitForEndedConnections(1, kVerdictGuardMs));

    EXPECT_EQ(mta.ConnectionCount(), 1);
    EXPECT_THAT(Commands(mta.ConnectionLines()[0]), ElementsAre(kEhlo, kFrom, kTo, "QUIT"));
    EXPECT_THAT(mta.Mails(), IsEmpty());
    EXPECT_THAT(gateway.Query("select status_id from track;"), IsEmpty());
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    EXPECT_THAT(gateway.LogMessages(),
                testing::Contains(testing::AllOf(StartsWith("Warning: "),
                                                 HasSubstr(std::string("the MTA did not answer ") + kTo + " within " +
                                                           std::to_string(kMTATimeOutUnderTestMs) + " ms"))));
}

// However a session ends while its MTA connection waits for a command, the
// MTA is told QUIT: it never sees a lost connection. A connection in the
// middle of a mail's data is only closed, so nothing half-sent becomes mail.
TEST_F(DeliveryConnectionTest, EveryMTAConnectionThatAwaitsACommandEndsWithQuit)
{
    const std::string deferred = "451 4.3.0 fake.test Error: try again later";
    struct Case {
        const char* name;
        std::string settings;
        const char* verb;  // the MTA defers this command, nullptr: none
        std::string clientReply;
        bool clientLeaves;  // closes its connection without QUIT
        std::vector<std::vector<std::string>> connections;
    };
    const Case cases[] = {
        {"DATA deferred on the kept connection", kKeepLong, "DATA", deferred, false,
         {{kEhlo, kFrom, kTo, "DATA", "QUIT"}}},
        {"DATA deferred on a replay", "replay_keep_time=0\n", "DATA", deferred, false,
         {{kEhlo, kFrom, kTo, "QUIT"}, {kEhlo, kFrom, kTo, "DATA", "QUIT"}}},
        {"the mail deferred", kKeepLong, ".", deferred, false, {{kEhlo, kFrom, kTo, "DATA", ".", "QUIT"}}},
        {"the client gone after its mail", kKeepLong, nullptr, kQueued, true,
         {{kEhlo, kFrom, kTo, "DATA", ".", "QUIT"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        if (c.verb != nullptr) {
            mta.SetNextReply(c.verb, deferred, false);
        }
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = kOutsideClient + c.settings;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        EXPECT_EQ(client->Command(kEhlo), kFilteredEhlo);
        SendMail(*client, "<sender@outside.example>", c.name);
        EXPECT_EQ(client->ReadReply(kVerdictGuardMs), c.clientReply);
        if (c.clientLeaves) {
            client->Close();
        } else {
            EXPECT_EQ(client->Command("NOOP"), kClosing);
            EXPECT_TRUE(client->WaitClosed());
        }
        ASSERT_TRUE(mta.WaitForEndedConnections(static_cast<int>(c.connections.size()), kVerdictGuardMs));
        const auto connections = mta.ConnectionLines();
        ASSERT_EQ(connections.size(), c.connections.size());
        for (size_t index = 0; index < connections.size(); ++index) {
            EXPECT_EQ(Commands(connections[index]), c.connections[index]) << "connection " << index;
        }
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

// An AUTH the MTA accepted lasts the client's connection: each of its mails
// passes the relay check, and each new MTA connection is given the exchange
// again after the handshake, so the MTA never sees the client as a stranger.
TEST_F(DeliveryConnectionTest, AnAuthenticatedClientsMailsAllGoAndEachNewMTAConnectionIsGivenItsAuth)
{
    constexpr const char* kAuth = "AUTH PLAIN AHVzZXIAcGFzcw==";
    constexpr const char* kAuthenticated = "235 2.7.0 Authentication successful";
    constexpr const char* kSender = "MAIL FROM:<a@client.test>";
    m_mta.SetReply("AUTH", kAuthenticated);
    // Every mail goes on a new connection after the full replay.
    Start("replay_keep_time=0\n");
    auto client = Greeted();
    EXPECT_EQ(client->Command(kAuth), kAuthenticated);
    for (const std::string to : {"x@far.test", "y@far.test"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(client->Command(kSender), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<" + to + ">"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kLocalData);
        for (const std::string& line : MailLines(to)) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command(".", kVerdictGuardMs), kQueued);
    }
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    ASSERT_TRUE(m_mta.WaitForEndedConnections(3, kVerdictGuardMs));

    EXPECT_THAT(CommandsOf(0), ElementsAre(kEhlo, kAuth, kSender, "RCPT TO:<x@far.test>", "QUIT"));
    EXPECT_THAT(CommandsOf(1), ElementsAre(kEhlo, kAuth, kSender, "RCPT TO:<x@far.test>", "DATA", ".", kSender,
                                           "RCPT TO:<y@far.test>", "QUIT"));
    EXPECT_THAT(CommandsOf(2),
                ElementsAre(kEhlo, kAuth, kSender, "RCPT TO:<y@far.test>", "DATA", ".", "QUIT"));
    const auto mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& mail : mails) {
        EXPECT_THAT(mail.data, HasSubstr("Authenticated by MTA"));
    }
    for (const std::string& message : m_gateway.LogMessages()) {
        EXPECT_THAT(message, Not(HasSubstr("AHVzZXIAcGFzcw==")));
    }
}

// The gateway answers DATA itself, so the MTA's refusal of DATA is its only
// verdict on the mail: the client gets it at the end of data as it came, a
// permanent one stays permanent. A 421 ends a connection and says nothing
// of the mail.
TEST_F(DeliveryConnectionTest, TheMTAsRefusalOfDataReachesTheClientAtTheEndOfDataAsItCame)
{
    constexpr const char* kMultiRecipientBounce = "550 5.5.3 <DATA>: Data command rejected: Multi-recipient bounce";
    struct Case {
        const char* name;
        std::string settings;
        const char* dataReply;    // the MTA's reply to the first DATA it gets
        const char* clientReply;  // at the end of data
    };
    const Case cases[] = {
        {"550 on the kept connection", kKeepLong, kMultiRecipientBounce, kMultiRecipientBounce},
        {"550 on a replay", "replay_keep_time=0\n", kMultiRecipientBounce, kMultiRecipientBounce},
        {"554 on the kept connection", kKeepLong, "554 5.7.1 No thanks", "554 5.7.1 No thanks"},
        {"554 on a replay", "replay_keep_time=0\n", "554 5.7.1 No thanks", "554 5.7.1 No thanks"},
        {"451 on the kept connection", kKeepLong, "451 4.3.0 Try later", "451 4.3.0 Try later"},
        {"452 on a replay", "replay_keep_time=0\n", "452 4.3.1 Insufficient system storage",
         "452 4.3.1 Insufficient system storage"},
        {"421 on the kept connection: a new one delivers", kKeepLong, "421 4.3.2 Going down", kQueued},
        {"421 on a replay", "replay_keep_time=0\n", "421 4.3.2 Going down", kMTAFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        mta.SetNextReply("DATA", c.dataReply, false);
        Gateway gateway;
        ASSERT_NO_FATAL_FAILURE(StartOwn(gateway, mta, c.settings));
        auto client = EnvelopeSent(gateway);
        EXPECT_EQ(client->Command("DATA"), kLocalData);
        for (const std::string& line : MailLines(c.name)) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command(".", kVerdictGuardMs), c.clientReply);
        const bool delivered = std::string(c.clientReply) == kQueued;
        EXPECT_EQ(client->Command("NOOP"), delivered ? "250 2.0.0 Ok" : kClosing);
        const std::vector<std::string> rows = gateway.Query("select status_id, track_description from track;");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_THAT(rows[0], StartsWith(delivered ? "0|" : "3|"));
        EXPECT_THAT(rows[0], EndsWith(c.clientReply));
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

// An MTA that answers DATA with anything but 354 or a refusal (a 2xx, as
// some broken servers do) holds no mail: the client is deferred, never told
// 250, the row says so, and no line of the mail reaches the MTA as a
// command. With the replay off the MTA's answer comes at DATA itself.
TEST_F(DeliveryConnectionTest, AnMTAThatAnswersDataWithoutGoAheadGetsNoMailAndTheClientIsDeferred)
{
    const std::string replayOff = "use_replay=0\n";
    struct Case {
        const char* name;
        std::string settings;
        const char* dataReply;
    };
    const Case cases[] = {
        {"250 on the kept connection", kKeepLong, "250 2.0.0 Ok"},
        {"250 on a replay", "replay_keep_time=0\n", "250 2.0.0 Ok"},
        {"220 on the kept connection", kKeepLong, "220 fake.test ESMTP"},
        {"a line without a code on a replay", "replay_keep_time=0\n", "go ahead"},
        {"250 with the replay off", replayOff, "250 2.0.0 Ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool atData = c.settings == replayOff;
        FakeSMTPServer mta;
        mta.SetNextReply("DATA", c.dataReply, false);
        Gateway gateway;
        ASSERT_NO_FATAL_FAILURE(StartOwn(gateway, mta, c.settings));
        auto client = EnvelopeSent(gateway);
        if (atData) {
            EXPECT_EQ(client->Command("DATA", kVerdictGuardMs), kMTAFailed);
            EXPECT_EQ(client->Command("QUIT"), "221 bye");
        } else {
            EXPECT_EQ(client->Command("DATA"), kLocalData);
            for (const std::string& line : MailLines(c.name)) {
                client->Send(line);
            }
            EXPECT_EQ(client->Command(".", kVerdictGuardMs), kMTAFailed);
            EXPECT_EQ(client->Command("NOOP"), kClosing);
        }
        EXPECT_THAT(gateway.Query("select status_id, track_description from track;"),
                    ElementsAre(testing::AllOf(StartsWith("3|"), EndsWith(kMTAFailed))));
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();

        EXPECT_THAT(mta.Mails(), IsEmpty());
        // After the DATA only the gateway's own QUIT, if anything.
        for (const auto& lines : mta.ConnectionLines()) {
            const auto data = std::find(lines.begin(), lines.end(), "DATA");
            if (data != lines.end()) {
                EXPECT_THAT(std::vector<std::string>(data + 1, lines.end()),
                            testing::AnyOf(IsEmpty(), ElementsAre("QUIT")));
            }
        }
    }
}

// With the replay off the MTA refuses DATA itself, before the mail: the
// client hears it there, and the attempt leaves an error row as the kept
// connection and the replay leave one at the end of data.
TEST_F(DeliveryConnectionTest, WithTheReplayOffTheMTAsRefusalOfDataLeavesAnErrorRow)
{
    const char* const refusals[] = {"451 4.3.0 Try later", "452 4.3.1 Insufficient system storage",
                                    "554 5.7.1 No thanks", "550 5.5.3 <DATA>: Data command rejected"};
    for (const char* refusal : refusals) {
        SCOPED_TRACE(refusal);
        FakeSMTPServer mta;
        mta.SetNextReply("DATA", refusal, false);
        Gateway gateway;
        ASSERT_NO_FATAL_FAILURE(StartOwn(gateway, mta, "use_replay=0\n"));
        auto client = EnvelopeSent(gateway);
        EXPECT_EQ(client->Command("DATA", kVerdictGuardMs), refusal);
        EXPECT_THAT(gateway.Query("select status_id, track_description from track;"),
                    ElementsAre(std::string("3|: ") + refusal));
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        EXPECT_THAT(mta.Mails(), IsEmpty());
    }
}

// The client's session is done when its mail is: its QUIT is answered at
// once, while the MTA still holds its own answer to the QUIT it was sent.
TEST_F(DeliveryConnectionTest, QuitIsAnsweredAtOnceWhateverTheMTADoesWithItsQuit)
{
    Start();
    auto client = Greeted();
    EXPECT_EQ(Send(*client, "before leaving"), kQueued);
    m_mta.HoldReplies("QUIT");
    // Every line up to the end of data is in: its reply came.
    const size_t before = m_mta.Lines().size();
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_TRUE(client->WaitClosed());

    // The MTA got its QUIT and has not answered it yet.
    ASSERT_TRUE(m_mta.WaitForLines(before + 1, kVerdictGuardMs));
    EXPECT_EQ(m_mta.Lines().back(), "QUIT");
    m_mta.ReleaseReplies();
    ASSERT_TRUE(m_mta.WaitForEndedConnections(1, kVerdictGuardMs));
    EXPECT_THAT(CommandsOf(0), ElementsAre(kEhlo, kFrom, kTo, "DATA", ".", "QUIT"));
    EXPECT_THAT(TrackRows(), ElementsAre("0|before leaving"));
}

// An MTA that answers the end of data only after the MTA time-out (a content
// filter before its queue, a slow disk) has the mail queued: the reply is
// awaited for the end of data's own time-out, so the client hears the 250
// and has no reason to send the mail again. The reply is held until a
// second session, begun after the end of data went out, has had a command
// run into the MTA time-out: by then that time-out has passed for the
// first one too. The replay and the replay off are proved against a
// scripted MTA (MTATimeOutTest); this is the real program's.
TEST_F(DeliveryConnectionTest, TheReplyToTheEndOfDataMayComeAfterTheMTATimeOut)
{
    FakeSMTPServerProcess mta;
    Gateway gateway;
    ASSERT_NO_FATAL_FAILURE(StartOwn(gateway, mta,
                                     std::string(kKeepLong) + kMTATimeOutUnderTest + "mta_data_done_timeout=" +
                                         std::to_string(kVerdictGuardMs) + "\n"));
    auto client = gateway.Client();
    client->ReadReply();
    EXPECT_THAT(client->Command(kEhlo), StartsWith("250"));
    EXPECT_EQ(client->Command(kFrom), "250 2.1.0 Ok");
    EXPECT_EQ(client->Command(kTo), "250 2.1.5 Ok");
    EXPECT_THAT(client->Command("DATA"), StartsWith("354"));
    for (const std::string& line : MailLines("kept connection")) {
        client->Send(line);
    }
    mta.HoldReplies(".");
    client->Send(".");
    ASSERT_TRUE(mta.WaitForMails(1, std::chrono::milliseconds(kVerdictGuardMs)));

    auto witness = gateway.Client();
    witness->ReadReply();
    EXPECT_THAT(witness->Command("EHLO witness.outside.example"), StartsWith("250"));
    mta.SetNextReply("MAIL", "", false);
    // Silence, then the MTA time-out: the command is deferred.
    EXPECT_EQ(witness->Command("MAIL FROM:<witness@outside.example>", kVerdictGuardMs), kMTALost);
    mta.ReleaseReplies();

    EXPECT_EQ(client->ReadReply(kVerdictGuardMs), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_EQ(witness->Command("QUIT"), "221 bye");
    EXPECT_EQ(mta.Mails().size(), 1u);
    EXPECT_THAT(gateway.Query("select status_id, email_subject from track;"), ElementsAre("0|kept connection"));
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace keptconnection
}  // namespace
