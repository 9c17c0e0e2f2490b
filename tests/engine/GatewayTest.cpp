// The gateway's main job, end to end: SMTP clients on 127.0.0.1 send mail
// through the real zarn program to a fake MTA, and each outcome is checked
// where the world sees it: the replies the client gets, the mail the MTA
// receives, the tracking rows, the quarantine and grey-listing tables, and
// the statistics the program stores when it stops.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/FakeSMTPServerProcess.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include "database/DatabaseSchema.h"
#include "database/FilterBlackListingTable.h"
#include "database/ZarnDatabase.h"
#include "framework/Base64.h"
#include "framework/StringUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <regex>
#include <thread>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::FakeDNSServer;
using testsupport::FakeSMTPServer;
using testsupport::FakeSMTPServerProcess;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;

constexpr const char* kGatewayFilteredEhlo =
    "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN\n250-8BITMIME\n250 HELP";
constexpr const char* kGatewayLocalData = "354 Enter mail, end with \".\" on a line by itself";
constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";
constexpr const char* kGreyListed = "451 smtp server, please try again later.";
constexpr const char* kMTAFailed = "451 smtp server, please try again later";
constexpr const char* kGatewayClosing = "421 4.7.0 closing connection";
constexpr const char* kGatewayMTADown = "451 smtp server (KD), please try again later";
// The program judges the client as if it came from this documentation
// address; no packet ever goes there.
constexpr const char* kOutsideClient = "test_client_ip=203.0.113.7\n";
constexpr const char* kClientIp = "203.0.113.7";
constexpr const char* kScannedPattern =
    R"(X-ZARN-scanned: Checked by Brevanta Enterprise Server 3\.0\.0\.21 \{W\}\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\))";

struct Mail {
    std::string from = "<sender@outside.example>";
    std::string to = "<rcpt@local.test>";
    std::vector<std::string> lines = {"From: Sender <sender@outside.example>", "To: rcpt@local.test",
                                      "Subject: quarterly figures", "",
                                      "The figures for the quarter are attached below.", "Regards, the sender"};
};

class GatewayTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        }
    }

    // Grey listing is off unless a test turns it on: most outcomes are
    // about a mail's first attempt.
    void Start(GatewaySetup setup = {})
    {
        setup.settings = kOutsideClient + setup.settings;
        setup.database.insert(setup.database.begin(), {"gray_listing", "0"});
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    std::unique_ptr<SMTPTestClient> Greeted() const
    {
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN) version 3.0.0.21 {W}"));
        EXPECT_EQ(client->Command("EHLO client.outside.example"), kGatewayFilteredEhlo);
        return client;
    }

    // The envelope, DATA and the mail's lines; the reply to its end.
    static std::string Send(SMTPTestClient& client, const Mail& mail)
    {
        EXPECT_EQ(client.Command("MAIL FROM:" + mail.from), "250 2.1.0 Ok");
        EXPECT_EQ(client.Command("RCPT TO:" + mail.to), "250 2.1.5 Ok");
        EXPECT_EQ(client.Command("DATA"), kGatewayLocalData);
        for (const std::string& line : mail.lines) {
            client.Send(line);
        }
        return client.Command(".");
    }

    // Stops the program, which stores the day's totals as it goes.
    std::string StoppedTotals()
    {
        EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        return m_gateway.Setting("todays_totals");
    }

    std::vector<std::string> TrackRows() const
    {
        return m_gateway.Query("select status_id, email_from, email_to, email_sourceip, track_description from track "
                               "order by track_id;");
    }

    FakeSMTPServer m_mta;
    Gateway m_gateway;
};

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    return lines;
}

TEST_F(GatewayTest, ACleanMailIsDeliveredWithExactlyTheVerdictHeadersAndTheMTAsReply)
{
    // However slow the verdict, the MTA connection waits for it.
    GatewaySetup setup;
    setup.settings = "replay_keep_time=600000\n";
    Start(setup);
    auto client = Greeted();
    Mail mail;
    // Planted verdicts, one folded, in another letter case: never delivered.
    mail.lines.insert(mail.lines.begin() + 2, {"X-ZARN-status: Clean", "x-zarn-Reason: White Listing (S)",
                                               "\tsecond line of the planted reason", "X-ZARNED: kept"});
    EXPECT_EQ(Send(*client, mail), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");

    const auto mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, "MAIL FROM:<sender@outside.example>");
    EXPECT_THAT(mails[0].rcptTo, ElementsAre("RCPT TO:<rcpt@local.test>"));
    const auto lines = SplitLines(mails[0].data);
    ASSERT_EQ(lines.size(), 13u) << mails[0].data;
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                ElementsAre("From: Sender <sender@outside.example>", "To: rcpt@local.test", "X-ZARNED: kept",
                            "Subject: quarterly figures"));
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(kScannedPattern))) << lines[4];
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 5, lines.end()),
                ElementsAre("X-ZARN-status: Clean", "X-ZARN-reason: Not Found in filters",
                            "X-ZARN-sourceip: 203.0.113.7", "X-ZARN-smtp-from: <sender@outside.example>",
                            "X-ZARN-header-from: <sender@outside.example>", "",
                            "The figures for the quarter are attached below.", "Regards, the sender"));

    // The live envelope, then the mail on the connection kept for it.
    EXPECT_EQ(m_mta.ConnectionCount(), 1);
    EXPECT_THAT(TrackRows(), ElementsAre("0|sender@outside.example|<rcpt@local.test>|203.0.113.7|: " +
                                         std::string(kQueued)));
    EXPECT_EQ(StoppedTotals(), "1;1;0;0;0;0;0;0;0;0");
}

TEST_F(GatewayTest, ASecondMailOfTheSessionGoesThroughTheSameMTAConnection)
{
    GatewaySetup setup;
    setup.settings = "replay_keep_time=600000\n";
    Start(setup);
    auto client = Greeted();
    Mail first;
    Mail second;
    second.from = "<other@outside.example>";
    second.lines = {"From: other@outside.example", "Subject: second", "", "another body"};
    EXPECT_EQ(Send(*client, first), kQueued);
    EXPECT_EQ(Send(*client, second), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");

    const auto mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1].mailFrom, "MAIL FROM:<other@outside.example>");
    EXPECT_THAT(mails[1].data, HasSubstr("X-ZARN-smtp-from: <other@outside.example>\r\n"));
    EXPECT_THAT(mails[1].data, Not(HasSubstr("sender@outside.example")));
    // Both envelopes went live and both mails followed on the one kept
    // connection.
    EXPECT_EQ(m_mta.ConnectionCount(), 1);
    const auto rows = TrackRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_THAT(rows[1], testing::StartsWith("0|other@outside.example|"));
    EXPECT_EQ(StoppedTotals(), "2;2;0;0;0;0;0;0;0;0");
}

TEST_F(GatewayTest, ABlackListedSenderIsRefusedAndQuarantined)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> database;
        std::string reply;
    };
    const Case cases[] = {
        {"plain refusal", {}, kRefused},
        {"with the reason",
         {{"include_reason_554", "1"}},
         "554 Rejected, possibly spam. [Black Listing From (S): IP(203.0.113.7)]"},
        {"refusals off", {{"use_rejected", "0"}}, "250 ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = kOutsideClient;
        setup.database = c.database;
        setup.database.emplace_back("gray_listing", "0");
        setup.blackListed = {"*@spam.example"};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        EXPECT_EQ(client->Command("EHLO client.outside.example"), kGatewayFilteredEhlo);
        Mail mail;
        mail.from = "<seller@spam.example>";
        mail.lines = {"From: seller@spam.example", "Subject: cheap pills", "", "buy now"};
        EXPECT_EQ(Send(*client, mail), c.reply);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        EXPECT_TRUE(client->WaitClosed());

        // Stored before the client heard the verdict.
        EXPECT_THAT(gateway.Query("select email_from, email_to, quarantined_by_id, email_sourceip from quarantined;"),
                    ElementsAre("seller@spam.example|<rcpt@local.test>|3|203.0.113.7"));
        EXPECT_THAT(gateway.Query("select status_id, track_description from track;"),
                    ElementsAre("1|Black Listing From (S): IP(203.0.113.7): " + c.reply));
        EXPECT_THAT(mta.Lines(), Not(testing::Contains("DATA")));
        EXPECT_THAT(mta.Mails(), IsEmpty());
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        EXPECT_EQ(gateway.Setting("todays_totals"), "1;0;0;0;1;0;0;0;0;0");
    }
}

TEST_F(GatewayTest, ARefusedMailThatCannotBeQuarantinedIsDeferred)
{
    GatewaySetup setup;
    setup.blackListed = {"*@spam.example"};
    setup.seed = [] {
        ZarnDatabase().Execute("create trigger full_disk before insert on quarantined "
                               "begin select raise(fail, 'database or disk is full'); end;");
    };
    Start(setup);
    auto client = Greeted();
    Mail mail;
    mail.from = "<seller@spam.example>";
    mail.lines = {"From: seller@spam.example", "Subject: cheap pills", "", "buy now"};
    // A 554 now would lose the mail: the sender must keep it and retry.
    EXPECT_EQ(Send(*client, mail), kMTAFailed);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_THAT(m_gateway.Query("select count(*) from quarantined;"), ElementsAre("0"));
    EXPECT_THAT(m_gateway.Query("select status_id from track;"), ElementsAre("3"));
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
}

// Sessions refused at once share the quarantine's commits. A write that
// ends its batch's transaction defers every mail of that batch, and only
// those: each session whose mail was deferred lacks its row, each refused
// one has it.
TEST_F(GatewayTest, AFailedQuarantineBatchDefersExactlyTheMailsInIt)
{
    GatewaySetup setup;
    setup.settings = "max_smtp_channel=64\n";
    setup.blackListed = {"*@spam.example"};
    setup.seed = [] {
        ZarnDatabase().Execute("create trigger fail_batch before insert on quarantined when new.email_subject like "
                               "'boom%' begin select raise(rollback, 'injected write failure'); end;");
    };
    Start(setup);
    constexpr int kSessions = 12;
    constexpr int kMails = 3;
    std::vector<std::vector<std::pair<std::string, std::string>>> replies(kSessions);
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s) {
        sessions.emplace_back([&, s] {
            // A refusal ends the session: one session per mail.
            for (int m = 0; m < kMails; ++m) {
                auto client = m_gateway.Client();
                client->ReadReply();
                client->Command("EHLO client.outside.example");
                const std::string subject = (s % 4 == 0 && m == 1 ? "boom " : "spam ") + std::to_string(s) + "." +
                                            std::to_string(m);
                Mail mail;
                mail.from = "<seller@spam.example>";
                mail.lines = {"From: seller@spam.example", "Subject: " + subject, "", "buy now"};
                replies[s].emplace_back(subject, Send(*client, mail));
                client->Command("QUIT");
            }
        });
    }
    for (auto& session : sessions) {
        session.join();
    }
    const std::vector<std::string> stored = m_gateway.Query("select email_subject from quarantined;");
    const std::vector<std::string> tracked = m_gateway.Query("select email_subject || '|' || status_id from track;");
    size_t untracked = 0;
    for (const auto& perSession : replies) {
        for (const auto& [subject, reply] : perSession) {
            const bool kept = std::find(stored.begin(), stored.end(), subject) != stored.end();
            EXPECT_EQ(reply, kept ? kRefused : kMTAFailed) << subject;
            EXPECT_FALSE(subject.rfind("boom", 0) == 0 && kept) << subject;
            // Its tracking row tells the same, unless a failed batch took
            // that row too.
            const bool hasRow = std::any_of(tracked.begin(), tracked.end(), [&](const std::string& row) {
                return row.rfind(subject + "|", 0) == 0;
            });
            if (hasRow) {
                EXPECT_THAT(tracked, testing::Contains(subject + (kept ? "|1" : "|3")));
            }
            untracked += hasRow ? 0 : 1;
        }
    }
    // The logger thread writes the lines some time after the replies; the
    // stop writes out all it holds.
    ASSERT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    const std::vector<std::string> log = m_gateway.LogMessages();
    EXPECT_EQ(static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
                  return line.rfind("Error: TrackTable::Add - failed", 0) == 0;
              })),
              untracked);
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
}

TEST_F(GatewayTest, AReasonFromTheSettingsNeverBreaksTheRefusalLine)
{
    GatewaySetup setup;
    setup.database = {{"include_reason_554", "1"}, {"smtp_message_554", "Refused\r\n250 fake"}};
    setup.seed = [] {
        FilterBlackListingTable().New(static_cast<int>(FilterField::kBody), static_cast<int>(FilterSearch::kText),
                                      "pills\r\n250 2.0.0 Ok", "cheap pills");
    };
    Start(setup);
    auto client = Greeted();
    Mail mail;
    mail.lines = {"From: sender@outside.example", "Subject: offer", "", "cheap pills"};
    EXPECT_EQ(Send(*client, mail),
              "554 Refused  250 fake [Custom Filter Black::pills  250 2.0.0 Ok: IP(203.0.113.7)]");
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_THAT(m_gateway.Query("select quarantined_by_id from quarantined;"), ElementsAre("6"));
    EXPECT_EQ(StoppedTotals(), "1;0;0;0;0;1;0;0;0;0");
}

// The refusal line holds 512 bytes with its CR LF, however long the text
// and the reason: each is cut at a whole UTF-8 character. A text of
// nothing (or blanks) says the default text, never a bare code.
TEST(GatewayRefusalLineTest, TheRefusalLineFitsOneReplyLineAndSaysSomething)
{
    constexpr size_t kReplyRoom = 512 - 2;
    const std::string reason = " [Black Listing From (S): IP(203.0.113.7)]";
    std::string accents;
    for (int count = 0; count < 300; ++count) {
        accents += "\u00e9";
    }
    struct Case {
        std::string text;
        const char* includeReason;
        std::string reply;  // "" where only the bounds are known
    };
    const Case cases[] = {
        {std::string(506, 'x'), "1", ""},
        {std::string(506, 'x'), "0", "554 " + std::string(506, 'x')},
        {std::string(600, 'y'), "0", "554 " + std::string(506, 'y')},
        {accents, "1", ""},
        {"\u00e9" + std::string(509, 'z') + "\u00e9\u00e9\u00e9", "0", "554 \u00e9" + std::string(504, 'z')},
        {"", "0", kRefused},
        {"", "1", kRefused + reason},
        {"   ", "1", kRefused + reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20) + "... include " + c.includeReason);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = kOutsideClient;
        setup.database = {{"gray_listing", "0"}, {"include_reason_554", c.includeReason}, {"smtp_message_554", c.text}};
        setup.blackListed = {"*@spam.example"};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        EXPECT_EQ(client->Command("MAIL FROM:<seller@spam.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kGatewayLocalData);
        client->Send("Subject: offer");
        client->Send("");
        client->Send("buy now");
        const std::string reply = client->Command(".");
        EXPECT_LE(reply.size(), kReplyRoom);
        EXPECT_EQ(CleanUtf8(reply), reply) << "no character cut in two";
        EXPECT_EQ(reply.rfind("554 ", 0), 0U) << reply;
        EXPECT_NE(reply.find_first_not_of(' ', 4), std::string::npos) << "something is said";
        if (std::string(c.includeReason) == "1") {
            EXPECT_EQ(reply.back(), ']') << reply;
            EXPECT_THAT(reply, HasSubstr(" [Black Listing From")) << "the reason keeps its room";
        }
        if (!c.reply.empty()) {
            EXPECT_EQ(reply, c.reply);
        }
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

TEST_F(GatewayTest, InPassThroughModeSpamIsDeliveredFlagged)
{
    GatewaySetup setup;
    setup.database = {{"Action", "1"}};
    setup.blackListed = {"*@spam.example"};
    Start(setup);
    auto client = Greeted();
    Mail mail;
    mail.from = "<seller@spam.example>";
    mail.lines = {"From: seller@spam.example", "Subject: cheap pills", "", "buy now"};
    EXPECT_EQ(Send(*client, mail), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");

    const auto mails = m_mta.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_THAT(mails[0], HasSubstr("\r\nX-ZARN-status: Spam\r\nX-ZARN-reason: Black Listing From (S)\r\n"));
    EXPECT_THAT(m_gateway.Query("select count(*) from quarantined;"), ElementsAre("0"));
    EXPECT_THAT(m_gateway.Query("select status_id, track_description from track;"),
                ElementsAre("0|Black Listing From (S): IP(203.0.113.7): " + std::string(kQueued)));
    // Passed through, not "ok": the black list still counts it.
    EXPECT_EQ(StoppedTotals(), "1;0;0;0;1;0;0;0;0;0");
}

TEST_F(GatewayTest, AGreyListedMailIsDeferredUntilItsWindowOpens)
{
    GatewaySetup setup;
    setup.database = {{"gray_listing", "1"}};
    Start(setup);
    const auto attempt = [&]() {
        auto client = Greeted();
        const std::string reply = Send(*client, Mail());
        if (reply != kQueued) {
            EXPECT_EQ(client->Command("QUIT"), "221 bye");
        }
        return reply;
    };

    EXPECT_EQ(attempt(), kGreyListed) << "first attempt";
    EXPECT_THAT(m_gateway.Query("select email_from, email_to, email_subject from gray_listing;"),
                ElementsAre("sender@outside.example|<rcpt@local.test>|quarterly figures"));
    EXPECT_EQ(attempt(), kGreyListed) << "a retry inside the first minutes";
    EXPECT_THAT(m_gateway.Query("select count(*) from gray_listing;"), ElementsAre("1"));

    // The window opens two minutes after the first attempt.
    m_gateway.Execute("update gray_listing set created_date = datetime('now', '-10 minutes');");
    EXPECT_EQ(attempt(), kQueued) << "a retry inside the window";
    EXPECT_THAT(m_gateway.Query("select count(*) from gray_listing;"), ElementsAre("0"));
    EXPECT_THAT(m_gateway.Query("select value from gray_listing_friends;"), ElementsAre("sender@outside.example"));
    ASSERT_EQ(m_mta.Mails().size(), 1u);
    EXPECT_THAT(m_mta.Mails()[0], HasSubstr("\r\nX-ZARN-reason: Grey Listed ok\r\n"));

    // The retry too early writes no row of its own.
    EXPECT_THAT(m_gateway.Query("select status_id, track_description from track order by track_id;"),
                ElementsAre("2|Grey Listed: IP(203.0.113.7): " + std::string(kGreyListed),
                            "0|Grey Listed ok: IP(203.0.113.7): " + std::string(kQueued)));
    // Two attempts count (the early retry is taken back); the passing one
    // counts as ok twice, once for leaving the grey list.
    EXPECT_EQ(StoppedTotals(), "2;2;0;0;0;0;0;0;0;0");
}

TEST_F(GatewayTest, AnSPFPassLetsAGreyListedSenderThroughAtOnce)
{
    GatewaySetup setup;
    setup.database = {{"gray_listing", "1"}};
    Start(setup);
    const auto attempt = [&]() {
        auto client = Greeted();
        const std::string reply = Send(*client, Mail());
        client->Command("QUIT");
        return reply;
    };

    // No SPF record yet: deferred.
    EXPECT_EQ(attempt(), kGreyListed);
    // The domain publishes one naming the client: the retry passes long
    // before the grey-listing window would open.
    m_gateway.DNS().AddTXT("outside.example", {"v=spf1 mx ip4:203.0.113.0/28 -all"});
    EXPECT_EQ(attempt(), kQueued);
    ASSERT_EQ(m_mta.Mails().size(), 1u);
    EXPECT_THAT(m_mta.Mails()[0], HasSubstr("\r\nX-ZARN-reason: Not Found in filters\r\n"));
    EXPECT_THAT(m_gateway.Query("select value from gray_listing_friends;"), ElementsAre("sender@outside.example"));
}

// A friend the mail makes is in the copy the sender's next mail reads at
// once, however many friends are stored: that mail asks no SPF question
// (a friend passes SPF and grey listing from the list).
TEST_F(GatewayTest, AFriendMadeByOneMailIsFoundByTheSendersNextMailAtOnce)
{
    constexpr int kStoredFriends = 100000;
    GatewaySetup setup;
    setup.database = {{"gray_listing", "1"}};
    setup.seed = [] {
        ZarnDatabase().Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                               std::to_string(kStoredFriends) +
                               ") insert into gray_listing_friends (group_id, value) "
                               "select 8, 'friend' || i || '@stored.example' from n;");
    };
    Start(setup);
    m_gateway.DNS().AddTXT("outside.example", {"v=spf1 ip4:203.0.113.0/28 -all"});
    const auto spfQuestions = [this] {
        const auto questions = m_gateway.DNS().Questions();
        return std::count_if(questions.begin(), questions.end(),
                             [](const auto& question) { return question.name == "outside.example"; });
    };
    const auto attempt = [&]() {
        auto client = Greeted();
        const std::string reply = Send(*client, Mail());
        client->Command("QUIT");
        return reply;
    };

    EXPECT_EQ(attempt(), kQueued) << "SPF passes, and the sender becomes a friend";
    const auto asked = spfQuestions();
    ASSERT_GT(asked, 0);
    EXPECT_EQ(attempt(), kQueued);
    EXPECT_EQ(spfQuestions(), asked) << "the sender's next mail found the friend";
    EXPECT_THAT(m_gateway.Query("select count(*) from gray_listing_friends;"),
                ElementsAre(std::to_string(kStoredFriends + 1)));
}

// A sender's SPF record is the sender's to get wrong: only a TXT text that
// begins with "v=spf1" is one, a record outside the grammar or a second one
// passes nothing, and what a bad one does to the check is logged as a
// Warning at most. TXT and MX answers too large for a plain DNS datagram
// arrive whole. A friend that another session of the sender made meanwhile
// is no failure either.
TEST_F(GatewayTest, SendersSPFRecordsDecideAndWriteNoErrorLines)
{
    GatewaySetup setup;
    setup.database = {{"gray_listing", "1"}};
    Start(setup);
    FakeDNSServer& dns = m_gateway.DNS();
    dns.AddTXT("pass.example", {"v=spf1 ip4:203.0.113.0/28 -all"});
    dns.AddTXT("mentions.example", {"site-verification: v=spf1 ip4:203.0.113.0/28"});
    dns.AddTXT("version10.example", {"v=spf10 ip4:203.0.113.0/28"});
    dns.AddTXT("self.example", {"v=spf1 include:self.example -all"});
    dns.AddTXT("unknown.example", {"v=spf1 ip4-203.0.113.7"});
    dns.AddTXT("control.example", {"v=spf1 i\x01p4:203.0.113.0/28"});
    dns.AddTXT("twice.example", {"v=spf1 -all"});
    dns.AddTXT("twice.example", {"v=spf1 ip4:203.0.113.0/28"});
    // Fifty hosts need TCP, and are too many to look up.
    dns.AddTXT("many.example", {"v=spf1 mx ip4:203.0.113.0/28"});
    for (int index = 0; index < 50; ++index) {
        dns.AddMX("many.example", 10, "mx" + std::to_string(index) + ".many.example");
    }
    // The SPF record among other TXT records, 1 KB in all.
    for (int index = 0; index < 4; ++index) {
        dns.AddTXT("large.example", {"site-verification-" + std::to_string(index) + "=" + std::string(200, 'x')});
    }
    dns.AddTXT("large.example", {"v=spf1 ip4:203.0.113.0/28 -all"});
    const auto attempt = [&](const std::string& sender) {
        Mail mail;
        mail.from = "<" + sender + ">";
        mail.lines[0] = "From: " + sender;
        auto client = Greeted();
        const std::string reply = Send(*client, mail);
        client->Command("QUIT");
        return reply;
    };
    for (const char* sender :
         {"sender@mentions.example", "sender@version10.example", "sender@self.example", "sender@many.example",
          "sender@unknown.example", "sender@control.example", "sender@twice.example"}) {
        EXPECT_EQ(attempt(sender), kGreyListed) << sender << " passed SPF";
    }
    EXPECT_EQ(attempt("sender@large.example"), kQueued);
    // Another session made the sender a friend after this one found it none.
    m_gateway.Execute("insert into gray_listing_friends (group_id, value) values(8, 'sender@pass.example');");
    EXPECT_EQ(attempt("sender@pass.example"), kQueued);
    EXPECT_THAT(m_gateway.Query("select value from gray_listing_friends;"),
                testing::UnorderedElementsAre("sender@pass.example", "sender@large.example"));

    ASSERT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    const auto messages = m_gateway.LogMessages();
    EXPECT_THAT(messages, testing::Contains("Warning: SPFCheck::processINCLUDE - error domain::self.example == "
                                            "m_domain::self.example"));
    for (const char* warning :
         {"domain(many.example) - more than 10 MX hosts for (many.example)",
          "domain(unknown.example) - the SPF record of (unknown.example) is not valid: an unknown mechanism "
          "(ip4-203.0.113.7)",
          "domain(control.example) - the SPF record of (control.example) is not valid: a byte outside the grammar "
          "in (v=spf1 i\\x01p4:203.0.113.0/28)",
          "domain(twice.example) - (twice.example) has 2 SPF records"}) {
        EXPECT_THAT(messages, testing::Contains("Warning: SPFCheck - " + std::string(warning) + ", no pass"));
    }
    for (const std::string& message : messages) {
        EXPECT_THAT(message, Not(testing::AnyOf(testing::StartsWith("Error: SPFCheck"),
                                                testing::StartsWith("Error: GrayListingFriendsTable"))));
    }
}

TEST_F(GatewayTest, ABlockListedClientIsRefusedAndTheLogNamesTheList)
{
    Start();
    m_gateway.DNS().AddA("7.113.0.203.ip2.rbl.invalid", "127.0.0.2");

    auto client = Greeted();
    EXPECT_EQ(Send(*client, Mail()), kRefused);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
    EXPECT_THAT(m_gateway.Query("select status_id, track_description from track;"),
                ElementsAre("1|RBL(ip2.rbl.invalid): IP(203.0.113.7): " + std::string(kRefused)));
    // Processed, RBL.
    EXPECT_EQ(StoppedTotals(), "1;0;0;1;0;0;0;0;0;0");
    // The logger thread writes the line some time after the reply; the stop
    // writes out all it holds.
    EXPECT_THAT(m_gateway.LogMessages(),
                testing::Contains(testing::AllOf(
                    testing::StartsWith("Info: Email ID("),
                    HasSubstr(") Known as SPAM in RBL(ip2.rbl.invalid) IP[203.0.113.7] Response(127.0.0.2)..."))));
}

TEST_F(GatewayTest, AnEmptyMailIsRefused)
{
    Start();
    auto client = Greeted();
    Mail mail;
    mail.lines = {};
    EXPECT_EQ(Send(*client, mail), kRefused);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
    EXPECT_THAT(m_gateway.Query("select status_id from track;"), ElementsAre("1"));
    EXPECT_EQ(StoppedTotals(), "1;0;0;0;0;0;0;1;0;0");
}

TEST_F(GatewayTest, DeliveredMailCarriesTheReportSpamPart)
{
    GatewaySetup setup;
    // A documentation address: only written into the link.
    setup.database = {{"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}};
    Start(setup);
    auto client = Greeted();
    EXPECT_EQ(Send(*client, Mail()), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");

    const auto mails = m_mta.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& data = mails[0];
    EXPECT_THAT(data, HasSubstr("Content-Type: multipart/mixed;"));
    EXPECT_THAT(data, HasSubstr("Content-Disposition: attachment; filename=ReportSpam.html\r\n"));
    EXPECT_THAT(data, HasSubstr("Content-Type: text/html; charset=\"utf-8\"; name=ReportSpam.html\r\n"));
    EXPECT_THAT(data, HasSubstr("X-ZARN-status: Clean\r\n"));
    EXPECT_THAT(data, HasSubstr("The figures for the quarter are attached below.\r\n"));
    const std::string link =
        "<html><body><a href=\"http://192.0.2.10:4044/ReportSpam.srv?delivered_id=MQ==&bayesian_id=MA==\" >Report "
        "this email as spam</a><br/><br/></body></html>\r\n";
    const std::string encoded = Base64::Encode(link);
    EXPECT_THAT(data, HasSubstr(encoded.substr(0, 76) + "\r\n" + encoded.substr(76, 76) + "\r\n"));
    EXPECT_THAT(m_gateway.Query("select delivered_id, email_from from delivered;"),
                ElementsAre("1|sender@outside.example"));
    EXPECT_THAT(m_gateway.Query("select status_id from track;"), ElementsAre("0"));
    EXPECT_EQ(StoppedTotals(), "1;1;0;0;0;0;0;0;0;0");
}

TEST_F(GatewayTest, TheMTAsRefusalReachesTheClientAndEndsTheSession)
{
    for (const char* refusal : {"554 5.7.1 Message content rejected", "452 4.3.1 Insufficient system storage"}) {
        SCOPED_TRACE(refusal);
        FakeSMTPServer mta;
        mta.SetReply(".", refusal);
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = kOutsideClient;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        EXPECT_EQ(client->Command("EHLO client.outside.example"), kGatewayFilteredEhlo);
        EXPECT_EQ(Send(*client, Mail()), refusal);
        EXPECT_EQ(client->Command("NOOP"), kGatewayClosing);
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_THAT(gateway.Query("select status_id, track_description from track;"),
                    ElementsAre("3|: " + std::string(refusal)));
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        EXPECT_EQ(gateway.Setting("todays_totals"), "1;1;0;0;0;0;0;0;0;0");
    }
}

TEST_F(GatewayTest, AnMTAThatVanishesDuringDeliveryLeavesTheMailWithTheClient)
{
    // Every mail goes on a new connection after the full replay.
    GatewaySetup setup;
    setup.settings = "replay_keep_time=0\n";
    Start(setup);
    {
        // Gone in the middle of the mail's data.
        auto client = Greeted();
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kGatewayLocalData);
        m_mta.SetCloseInData(true);
        for (const std::string& line : Mail().lines) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command("."), kMTAFailed);
        EXPECT_EQ(client->Command("NOOP"), kGatewayClosing);
        EXPECT_TRUE(client->WaitClosed());
        m_mta.SetCloseInData(false);
    }
    {
        // Gone before the replay.
        auto client = Greeted();
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kGatewayLocalData);
        m_mta.SetDown(true);
        for (const std::string& line : Mail().lines) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command("."), kGatewayMTADown);
        EXPECT_EQ(client->Command("NOOP"), kGatewayClosing);
        EXPECT_TRUE(client->WaitClosed());
        m_mta.SetDown(false);
    }
    {
        // Refusing, for now, the recipient it took a moment ago.
        auto client = Greeted();
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kGatewayLocalData);
        m_mta.SetLineReply("RCPT TO:<rcpt@local.test>", "450 4.2.1 Mailbox busy");
        for (const std::string& line : Mail().lines) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command("."), kMTAFailed);
        EXPECT_EQ(client->Command("NOOP"), kGatewayClosing);
        EXPECT_TRUE(client->WaitClosed());
    }
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
    const std::string row = "3|sender@outside.example|<rcpt@local.test>|203.0.113.7|: ";
    EXPECT_THAT(TrackRows(), ElementsAre(row + kMTAFailed, row + kGatewayMTADown, row + kMTAFailed));
    EXPECT_EQ(StoppedTotals(), "3;3;0;0;0;0;0;0;0;0");
}

TEST_F(GatewayTest, TheReplaySendsOnlyWhatTheMTAAccepted)
{
    m_mta.SetLineReply("RCPT TO:<unknown@local.test>", "550 5.1.1 <unknown@local.test>: Recipient address rejected");
    GatewaySetup setup;
    setup.settings = "replay_keep_time=0\n";
    Start(setup);
    auto client = Greeted();
    // The fake MTA refuses every authentication.
    EXPECT_EQ(client->Command("AUTH PLAIN dGVzdAB0ZXN0AHNlY3JldA=="), "535 5.7.8 Error: authentication failed");
    EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
    EXPECT_EQ(client->Command("RCPT TO:<unknown@local.test>"),
              "550 5.1.1 <unknown@local.test>: Recipient address rejected");
    EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
    EXPECT_EQ(client->Command("DATA"), kGatewayLocalData);
    for (const std::string& line : Mail().lines) {
        client->Send(line);
    }
    EXPECT_EQ(client->Command("."), kQueued);
    EXPECT_EQ(client->Command("QUIT"), "221 bye");

    const auto mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_THAT(mails[0].rcptTo, ElementsAre("RCPT TO:<rcpt@local.test>"));
    const auto lines = m_mta.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "RCPT TO:<unknown@local.test>"), 1) << "replayed";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AUTH PLAIN dGVzdAB0ZXN0AHNlY3JldA=="), 1) << "replayed";
    for (const std::string& message : m_gateway.LogMessages()) {
        EXPECT_THAT(message, Not(HasSubstr("dGVzdAB0ZXN0AHNlY3JldA=="))) << "credentials in the log";
    }
}

// A MAIL opens a transaction at the MTA until its end of data or RSET; a
// second one inside it is what an MTA refuses as nested.
bool HoldsNestedMail(const std::vector<std::string>& lines)
{
    bool open = false;
    for (const std::string& line : lines) {
        if (line.rfind("MAIL ", 0) == 0) {
            if (open) {
                return true;
            }
            open = true;
        } else if (line == "." || line == "RSET") {
            open = false;
        }
    }
    return false;
}

// Devices and scripts that never say HELO or EHLO: each MAIL the MTA
// accepts is the mail's sender, as the MTA sees it, and every mail of the
// session is delivered, on the connection kept for it or on a new one whose
// replay sends exactly what the client sent.
TEST(GatewayNoGreetingTest, AClientThatNeverGreetsHasEachMailDelivered)
{
    const std::pair<const char*, const char*> cases[] = {
        {"on the kept connection", "replay_keep_time=600000\n"},
        {"each mail replayed", "replay_keep_time=0\n"},
    };
    for (const auto& [name, settings] : cases) {
        SCOPED_TRACE(name);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = std::string(kOutsideClient) + settings;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        for (const char* sender : {"<sender@outside.example>", "<other@outside.example>"}) {
            EXPECT_EQ(client->Command(std::string("MAIL FROM:") + sender), "250 2.1.0 Ok");
            EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
            EXPECT_EQ(client->Command("DATA"), kGatewayLocalData);
            for (const std::string& line : Mail().lines) {
                client->Send(line);
            }
            EXPECT_EQ(client->Command("."), kQueued);
        }
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();

        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), 2u);
        EXPECT_EQ(mails[0].mailFrom, "MAIL FROM:<sender@outside.example>");
        EXPECT_EQ(mails[1].mailFrom, "MAIL FROM:<other@outside.example>");
        EXPECT_THAT(mails[1].data, HasSubstr("\r\nX-ZARN-smtp-from: <other@outside.example>\r\n"));
        for (const std::vector<std::string>& lines : mta.ConnectionLines()) {
            EXPECT_FALSE(HoldsNestedMail(lines)) << testing::PrintToString(lines);
            for (const std::string& line : lines) {
                EXPECT_THAT(line, Not(testing::StartsWith("HELO"))) << "no greeting the client never sent";
                EXPECT_THAT(line, Not(testing::StartsWith("EHLO"))) << "no greeting the client never sent";
            }
        }
        EXPECT_THAT(gateway.Query("select status_id from track order by track_id;"), ElementsAre("0", "0"));
    }
}

// The delivered row keeps the first Subject field's value as it came, its
// continuation lines included, where the track row shows it decoded; a later
// Subject field never stands in.
TEST_F(GatewayTest, TheDeliveredRowNamesTheFirstSubjectField)
{
    struct Case {
        std::vector<std::string> fields;
        std::string delivered;
        std::string tracked;
    };
    const Case cases[] = {
        {{"Subject: quarterly figures"}, " quarterly figures", "quarterly figures"},
        {{"Subject:", " quarterly figures", "Subject: second"}, " quarterly figures", "quarterly figures"},
        {{"Subject: quarterly", " figures", "Subject: second"}, " quarterly figures", "quarterly figures"},
        {{"Subject:", " =?utf-8?q?Herr_M=C3=BCller?=", "Subject: second"}, " =?utf-8?q?Herr_M=C3=BCller?=",
         "Herr M&uuml;ller"},
    };
    // A delivered row is kept for the report-spam link; the host is a
    // documentation address, only written into the link.
    GatewaySetup setup;
    setup.database = {{"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}};
    Start(setup);
    for (const Case& c : cases) {
        auto client = Greeted();
        Mail mail;
        mail.lines = {"From: Sender <sender@outside.example>", "To: rcpt@local.test"};
        mail.lines.insert(mail.lines.end(), c.fields.begin(), c.fields.end());
        mail.lines.insert(mail.lines.end(), {"", "The figures for the quarter are attached below."});
        EXPECT_EQ(Send(*client, mail), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
    std::vector<std::string> delivered;
    std::vector<std::string> tracked;
    for (const Case& c : cases) {
        delivered.push_back(c.delivered);
        tracked.push_back(c.tracked);
    }
    EXPECT_EQ(m_gateway.Query("select email_subject from delivered order by delivered_id;"), delivered);
    EXPECT_EQ(m_gateway.Query("select email_subject from track order by track_id;"), tracked);
}

TEST_F(GatewayTest, DataWithoutAnAcceptedRecipientIsRefusedBeforeTheMailIsSent)
{
    const std::string unknown = "550 5.1.1 <unknown@local.test>: Recipient address rejected";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> refused;  // recipient line, its reply
    };
    const Case cases[] = {
        {"refused by the MTA", {{"RCPT TO:<unknown@local.test>", unknown}}},
        {"refused by the relay check",
         {{"RCPT TO:<a@elsewhere.example>", "550 5.7.1 Relay not allowed"},
          {"RCPT TO:<b@elsewhere.example>", "550 5.7.1 Relay not allowed"}}},
        {"no recipient at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        mta.SetLineReply("RCPT TO:<unknown@local.test>", unknown);
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = kOutsideClient;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        EXPECT_EQ(client->Command("EHLO client.outside.example"), kGatewayFilteredEhlo);
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        for (const auto& [line, reply] : c.refused) {
            EXPECT_EQ(client->Command(line), reply);
        }
        // The gateway's own answer: no 354, so the client never sends a
        // mail that cannot go.
        EXPECT_EQ(client->Command("DATA"), "554 5.5.1 No valid recipients");
        // The envelope goes on, as the MTA holds it.
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kGatewayLocalData);
        for (const std::string& line : Mail().lines) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command("."), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");

        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].mailFrom, "MAIL FROM:<sender@outside.example>");
        EXPECT_THAT(mails[0].rcptTo, ElementsAre("RCPT TO:<rcpt@local.test>"));
        const auto lines = mta.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "DATA"), 1);
        EXPECT_THAT(gateway.Query("select status_id, email_from, email_to, email_sourceip, track_description from "
                                  "track order by track_id;"),
                    ElementsAre("3|sender@outside.example|none|203.0.113.7|: 554 5.5.1 No valid recipients",
                                "0|sender@outside.example|<rcpt@local.test>|203.0.113.7|: " + std::string(kQueued)));
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

TEST_F(GatewayTest, WithPipeliningTheReplaySendsTheEnvelopeAtOnceAndJudgesEachReplyInTurn)
{
    constexpr const char* kPlainEhlo = "250-fake.test\r\n250-SIZE 10240000\r\n250-AUTH PLAIN\r\n250 8BITMIME";
    constexpr const char* kCredentials = "AUTH PLAIN dGVzdAB0ZXN0AHNlY3JldA==";
    const std::string refused = "550 5.1.1 <second@local.test>: Recipient address rejected";
    struct Case {
        const char* name;
        bool offered;               // the MTA's EHLO reply lists PIPELINING
        bool hold;                  // the MTA answers a group only at its end
        std::string replayRefusal;  // the MTA's reply on the replay to the third recipient
        std::string reply;          // the client's reply to its end of data
        std::vector<std::string> early;
        std::string settings = {};  // further lines for the settings file
    };
    const std::vector<std::string> group = {"RCPT TO:<first@local.test>", "RCPT TO:<third@local.test>", "DATA"};
    const Case cases[] = {
        {"offered", true, true, "", kQueued, group},
        {"not offered", false, false, "", kQueued, {}},
        {"offered, a recipient refused on the replay", true, true, "450 4.2.1 Mailbox busy", kMTAFailed, group},
        // Waiting for a reply that never comes: a time-out, so a passing
        // failure. The QUIT that ends the connection then waits for no reply.
        // The MTA time-out is run into: the MTA answers every line but the
        // ones held back at once (a scripted MTA proves the same in
        // MTATimeOutTest).
        {"not offered, yet the replies held back", false, true, "", kMTAFailed, {"QUIT"}, "mta_timeout=5000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Its own process answers every line but the held ones at once, even
        // while this one is stalled: only they run into the MTA time-out.
        FakeSMTPServerProcess mta;
        if (!c.offered) {
            mta.SetReply("EHLO", kPlainEhlo);
        }
        mta.SetReply("AUTH", "235 2.7.0 Authentication successful");
        mta.SetLineReply("RCPT TO:<second@local.test>", refused);
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = std::string(kOutsideClient) + "replay_keep_time=0\n" + c.settings;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        EXPECT_EQ(client->Command(kCredentials), "235 2.7.0 Authentication successful");
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<first@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<second@local.test>"), refused);
        EXPECT_EQ(client->Command("RCPT TO:<third@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kLocalData);
        // The live session has ended; what follows is the replay's.
        mta.SetHoldEnvelopeReplies(c.hold);
        if (!c.replayRefusal.empty()) {
            mta.SetLineReply("RCPT TO:<third@local.test>", c.replayRefusal);
        }
        for (const std::string& line : Mail().lines) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command("."), c.reply);

        // The QUIT that ends a connection without a reply may reach the MTA
        // after the client's reply.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return mta.EarlyLines().size() >= c.early.size(); }));
        EXPECT_EQ(mta.EarlyLines(), c.early);
        const auto lines = mta.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "RCPT TO:<second@local.test>"), 1) << "replayed";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kCredentials), 2) << "not replayed";
        const auto mails = mta.ReceivedMails();
        if (c.reply == kQueued) {
            ASSERT_EQ(mails.size(), 1u);
            EXPECT_THAT(mails[0].rcptTo, ElementsAre("RCPT TO:<first@local.test>", "RCPT TO:<third@local.test>"));
            EXPECT_THAT(gateway.Query("select status_id from track;"), ElementsAre("0"));
        } else {
            EXPECT_THAT(mails, IsEmpty());
            EXPECT_EQ(client->Command("NOOP"), kGatewayClosing);
            EXPECT_TRUE(client->WaitClosed());
            EXPECT_THAT(gateway.Query("select status_id, track_description from track;"),
                        ElementsAre("3|Authenticated by MTA: IP(203.0.113.7): " + std::string(kMTAFailed)));
        }
        for (const std::string& message : gateway.LogMessages()) {
            EXPECT_THAT(message, Not(HasSubstr("dGVzdAB0ZXN0AHNlY3JldA=="))) << "credentials in the log";
        }
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

TEST_F(GatewayTest, ABareCarriageReturnNeverSplitsACommandAtTheMTA)
{
    Start();
    auto client = Greeted();
    EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
    // Read as one line by the proxy: a second address after the first is no
    // address, never relayed.
    client->Send("RCPT TO:<rcpt@local.test>\rRCPT TO:<victim@foreign.example>");
    EXPECT_EQ(client->ReadReply(), "501 5.1.3 Bad recipient address syntax");
    // A local recipient's line with a bare CR reaches the MTA as one line.
    client->Send("RCPT TO:<rcpt@local.test>\r NOTIFY=NEVER");
    EXPECT_EQ(client->ReadReply(), "250 2.1.5 Ok");
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    const std::string transcript = m_mta.Transcript();
    EXPECT_EQ(transcript.find("\r", transcript.find("RCPT TO:<rcpt@local.test>")),
              transcript.find("\r\n", transcript.find("RCPT TO:<rcpt@local.test>")))
        << "a bare CR reached the MTA";
    EXPECT_THAT(m_mta.Lines(), testing::Contains("RCPT TO:<rcpt@local.test>  NOTIFY=NEVER"));
    for (const std::string& line : m_mta.Lines()) {
        EXPECT_THAT(line, Not(HasSubstr("victim"))) << "a second recipient reached the MTA";
    }
}

}  // namespace
