// The rows each outcome of a mail leaves, through a real SMTP session in
// this process on a real database: the tracking row, the quarantine row, the
// Bayesian corpus row, the delivered copy with the ids its report link
// carries, the grey-listing row, and the statistics the mail moved.

#include "database/BayesianTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/ConfigureTable.h"
#include "database/DomainTable.h"
#include "database/SqlLite.h"
#include "database/ZarnDatabase.h"
#include "engine/SMTPChannel.h"
#include "engine/StatThread.h"
#include "engine/Statistics.h"
#include "engine/ZarnStatThread.h"
#include "framework/Base64.h"
#include "framework/Config.h"
#include "framework/ThreadedObject.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/HangGuardTimeouts.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
// Apart from the other files of a unity build.
namespace verdictrecorder {

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::QueryRows;
using testsupport::SMTPTestClient;

using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kOutside = "203.0.113.7";
constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";
// This differs from the grey-listing reply below by the final full stop alone. Replies are
// compared whole, so that one character tells a failed quarantine from a grey-listed mail.
constexpr const char* kDeferred = "451 smtp server, please try again later";
constexpr const char* kGreyListed = "451 smtp server, please try again later.";
constexpr const char* kWebHost = "192.0.2.10";
// One hour, far longer than a case runs.
constexpr int kNeverMs = 3600000;

// Counts for the test alone: the date never turns.
class CountingThread : public StatThread {
public:
    CountingThread() : StatThread(kNeverMs) {}
    // Destroy is called here, not left to a base destructor, because the override of Today is
    // still in place at this point. Once this destructor has finished, a virtual call would no
    // longer reach it.
    ~CountingThread() override { Destroy(); }

protected:
    std::string Today() const override { return "2024-03-01"; }
};

// The running totals of the ten statistics in id order, ";" between them.
std::vector<int> Totals()
{
    StatThread::NameMap names;
    StatThread::CountMap current;
    StatThread::CountMap totals;
    StatThread::GetStats(names, current, totals);
    std::vector<int> values;
    // Reading the totals by id fixes the order, so position n of the result is statistic n and two
    // results can be compared place by place.
    for (size_t id = 0; id < kStatNames.size(); ++id) {
        values.push_back(totals[static_cast<int>(id)]);
    }
    return values;
}

// Subtracts two results of Totals place by place, so after must be at least as long as before. For
// example {4, 2} and {5, 2} give "1;0", the form in which the cases write their counts.
std::string Difference(const std::vector<int>& before, const std::vector<int>& after)
{
    std::string text;
    for (size_t id = 0; id < before.size(); ++id) {
        text += (id == 0 ? "" : ";") + std::to_string(after[id] - before[id]);
    }
    return text;
}

// The queries below put the result straight after the equals sign with no quote marks of their
// own, so it has to be a complete SQL literal.
std::string Quoted(const std::string& text)
{
    return SqlLite::Quote(text);
}

// Teaches three spam mails and one good one, then activates the corpus, in that order so that the
// mails are there when it starts to judge. The two settings switched on here are also listed by
// the case that calls this function, which is why that case's restore step takes them back.
void TrainCorpus()
{
    for (const char* subject : {"offer one", "offer two", "offer three"}) {
        testsupport::MailParts spam;
        spam.mailFrom = "<seller@trainer.example>";
        spam.headerFrom = "seller@trainer.example";
        spam.subject = subject;
        spam.body = "Enlarge your portfolio with miraculous pharmaceuticals today\r\n";
        (void)BayesianTable().Add(testsupport::MakeMail(spam), BayesianTable::kSpam);
    }
    testsupport::MailParts good;
    good.subject = "quarterly figures";
    good.body = "The figures for the quarter are attached below.\r\n";
    (void)BayesianTable().Add(testsupport::MakeMail(good), BayesianTable::kGood);
    ASSERT_TRUE(ConfigureTable().Update("use_bayesian", "1"));
    ASSERT_TRUE(ConfigureTable().Update("bayesian_active", "1"));
    BayesianTable().ActivateBayesianCorpus();
}

// Runs a real channel between a test client and a fake mail server, with a fresh database for each
// test. The members exist before SetUp, which writes the ports and addresses of the fake servers
// into the settings, and they live until after TearDown, which waits for the sessions still using
// them.
class VerdictRecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZarnStatThread::RegisterStats();
        testsupport::SetHangGuardTimeouts();
        // The block lists and SPF ask this server, which knows no name.
        Config::Set("use_dns_servers", "1");
        Config::Set("dns_server1", m_dns.Server());
        ConfigureTable settings;
        ASSERT_TRUE(settings.Update("mta_hostname", "127.0.0.1"));
        // Accepted mail is passed on to the fake server, where the test can read it back.
        ASSERT_TRUE(settings.Update("mta_port", m_mta.PortText()));
        // Off by default, or the first mail of each unknown sender would be put off and not
        // judged. One case turns it on for itself.
        ASSERT_TRUE(settings.Update("gray_listing", "0"));
        ASSERT_TRUE(settings.Update("web_hostname", kWebHost));
        DomainTable().New("local.test");
        // The pattern covers each sender at spam.example in the table below, so those cases need
        // no set-up of their own.
        BlackListingTable().New("*@spam.example");
        // Mail to this recipient is let through even from a black-listed sender, which one case
        // below relies on.
        BypassTable().New("postmaster@local.test");
        // A quarantine that cannot take this sender's mail, as a full disk.
        ZarnDatabase().Execute("create trigger full_disk before insert on quarantined when new.email_from = "
                               "'doomed@spam.example' begin select raise(fail, 'database or disk is full'); end;");
    }

    void TearDown() override
    {
        // Sessions must not outlive the database and the peers they use, nor
        // their threads the process's own objects they touch as they end.
        EXPECT_TRUE(WaitForNoSession());
        // EXPECT does not leave the function, so this wait takes place even when the one before it
        // ran out of time.
        EXPECT_TRUE(ThreadedObject::WaitForAutoDeleteThreads(testsupport::kHangGuard));
    }

    // Polls the session count every 5 ms until it is zero, or gives up at the hang guard. The
    // count is looked at before the clock, so a session that ends late but before the next look
    // still counts as ended. Besides TearDown, the test calls this after each session, before it
    // reads any rows.
    static bool WaitForNoSession()
    {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangGuard;
        while (SMTPChannel::GetServingSessionCount() != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // A session for a client the channel sees at clientAddress.
    std::unique_ptr<SMTPTestClient> Connect(const std::string& clientAddress)
    {
        // Both ends are opened on this one thread. The connection completes against the listening
        // socket first, and Accept then picks it up from the queue.
        auto client = std::make_unique<SMTPTestClient>(m_listener.Port());
        testsupport::UniqueFd accepted = m_listener.Accept();
        if (!client->IsConnected() || !accepted.IsValid()) {
            ADD_FAILURE() << "no connection";
            // The client is returned even after a failure, so callers can use the pointer without
            // a null check and the failure shows up in their own expectations.
            return client;
        }
        // The socket itself comes from the loopback interface, so the channel is told the wanted
        // address instead, in the network byte order inet_pton writes. Release then gives up the
        // descriptor to the channel. The channel is not deleted here and runs on after this
        // function returns, which is why the tests wait for sessions and threads to end.
        in_addr address{};
        inet_pton(AF_INET, clientAddress.c_str(), &address);
        (new SMTPChannel())->Create(accepted.Release(), address.s_addr, true, false);
        // Takes the greeting off the stream. If it stayed there, each later Command would read the
        // reply to the one before it.
        client->ReadReply();
        return client;
    }

    // Members are destroyed in reverse order, so the database goes last, after the listener and
    // both fake servers.
    testsupport::TestDatabase m_database{1};
    testsupport::FakeDNSServer m_dns;
    testsupport::FakeSMTPServer m_mta;
    testsupport::LoopbackListener m_listener;
};

// Runs the table in order against one database. Rows of earlier cases stay, so each check looks
// for the case's own sender, and the statistics are compared as differences. The order matters for
// the corpus: once TrainCorpus has run, its mails remain for the cases after it.
TEST_F(VerdictRecorderTest, EachOutcomeLeavesItsRowsAndCounts)
{
    struct Outcome {
        const char* name;
        std::string sender;  // each case's own: its rows are found by it
        std::vector<std::string> lines = {};  // none: an empty mail
        // Written to the configuration table before the case and put back to the former values
        // after it.
        Settings database = {};
        Settings registry = {};
        std::string client = kOutside;
        std::string recipient = "<rcpt@local.test>";
        // The number of whole sessions with the same mail, each of which must get the same reply.
        // The rows and counts are checked once, for all sessions together: the grey-listing case
        // sends twice and still expects one tracking row and a grey-listed count of 1.
        int attempts = 1;
        // Runs once the case's settings are in place but before the first totals are read, so
        // whatever it moves stays out of the case's counts.
        std::function<void()> before = {};
        std::string reply = {};
        // The status follows the outcome: 0 goes with a queued mail, 1 with a refused one, 2 with
        // a grey-listed one and 3 with one deferred because the quarantine failed.
        std::vector<std::string> track = {};        // status|description
        std::vector<std::string> quarantined = {};  // the reason's code
        std::vector<std::string> corpus = {};       // spam (1) or good (0)
        std::string delivered = "0";           // copies kept for the report link
        std::string greyListed = "0";
        // Processed, ok, Vantrel, RBL, black listed, custom filter, grey
        // listed, empty body, reported, Bayesian.
        std::string counts = {};
    };
    // Builds the lines sent after DATA: three headers, the blank line that ends them, and a body
    // of one line.
    const auto mail = [](const std::string& from, const std::string& subject, const std::string& body) {
        return std::vector<std::string>{"From: " + from, "To: rcpt@local.test", "Subject: " + subject, "", body};
    };
    // The same words as the spam body in TrainCorpus, so a mail with this text resembles what the
    // corpus learnt as spam.
    const std::string pills = "Enlarge your portfolio with miraculous pharmaceuticals today";
    // Designated initialisers must keep the order of the members, and a member left out takes its
    // default, so a case names only what sets it apart. In the counts, "1;0;0;0;1;0;0;0;0;0" means
    // one mail processed and one black listed, with the other eight statistics unmoved.
    const Outcome outcomes[] = {
        {.name = "clean",
         .sender = "<clean@outside.example>",
         .lines = mail("clean@outside.example", "quarterly figures", "The figures are attached."),
         .reply = kQueued,
         .track = {"0|: " + std::string(kQueued)},
         .counts = "1;1;0;0;0;0;0;0;0;0"},
        {.name = "a client of the site",
         .sender = "<local@outside.example>",
         .lines = mail("local@outside.example", "from inside", "Sent from the office."),
         .client = "192.168.1.20",
         .reply = kQueued,
         .track = {"0|Local IP: IP(192.168.1.20): " + std::string(kQueued)},
         .counts = "1;1;0;0;0;0;0;0;0;0"},
        {.name = "black-listed",
         .sender = "<one@spam.example>",
         .lines = mail("one@spam.example", "cheap pills one", "buy now, one"),
         .reply = kRefused,
         .track = {"1|Black Listing From (S): IP(203.0.113.7): " + std::string(kRefused)},
         .quarantined = {"3"},
         .counts = "1;0;0;0;1;0;0;0;0;0"},
        {.name = "black-listed while the corpus learns",
         .sender = "<two@spam.example>",
         .lines = mail("two@spam.example", "cheap pills two", "buy now, two"),
         .database = {{"use_bayesian", "1"}},
         .reply = kRefused,
         .track = {"1|Black Listing From (S): IP(203.0.113.7): " + std::string(kRefused)},
         .quarantined = {"3"},
         .corpus = {"1"},
         .counts = "1;0;0;0;1;0;0;0;0;0"},
        {.name = "black-listed in pass-through mode",
         .sender = "<three@spam.example>",
         .lines = mail("three@spam.example", "cheap pills three", "buy now, three"),
         .database = {{"Action", "1"}, {"use_bayesian", "1"}},
         .reply = kQueued,
         .track = {"0|Black Listing From (S): IP(203.0.113.7): " + std::string(kQueued)},
         .counts = "1;0;0;0;1;0;0;0;0;0"},
        {.name = "black-listed, the quarantine fails",
         .sender = "<doomed@spam.example>",
         .lines = mail("doomed@spam.example", "cheap pills four", "buy now, four"),
         .reply = kDeferred,
         .track = {"3|Black Listing From (S): IP(203.0.113.7): " + std::string(kDeferred)},
         .counts = "1;0;0;0;1;0;0;0;0;0"},
        {.name = "black-listed to a bypassed recipient",
         .sender = "<five@spam.example>",
         .lines = mail("five@spam.example", "cheap pills five", "buy now, five"),
         .recipient = "<postmaster@local.test>",
         .reply = kQueued,
         .track = {"0|Pass Through: IP(203.0.113.7): " + std::string(kQueued)},
         .counts = "1;0;0;0;1;0;0;0;0;0"},
        {.name = "empty",
         .sender = "<empty@outside.example>",
         .reply = kRefused,
         .track = {"1|: " + std::string(kRefused)},
         .counts = "1;0;0;0;0;0;0;1;0;0"},
        {.name = "grey-listed, then retried too early",
         .sender = "<grey@outside.example>",
         .lines = mail("grey@outside.example", "first contact", "Hello there."),
         .database = {{"gray_listing", "1"}, {"use_spf", "0"}},
         .attempts = 2,
         .reply = kGreyListed,
         .track = {"2|Grey Listed: IP(203.0.113.7): " + std::string(kGreyListed)},
         .greyListed = "1",
         .counts = "1;0;0;0;0;0;1;0;0;0"},
        {.name = "a honeypot",
         .sender = "<honey@outside.example>",
         .lines = mail("honey@outside.example", "sweet", "Sweet as honey."),
         .registry = {{"honeypot", "1"}},
         .reply = kQueued,
         .track = {"0|Acting honeypot: IP(203.0.113.7): " + std::string(kQueued)},
         .counts = "1;1;0;0;0;0;0;0;0;0"},
        {.name = "clean, kept for its report link while the corpus learns",
         .sender = "<kept@outside.example>",
         .lines = mail("kept@outside.example", "minutes", "The minutes of the meeting."),
         .database = {{"use_report_spam", "1"}, {"use_bayesian", "1"}},
         .reply = kQueued,
         .track = {"0|: " + std::string(kQueued)},
         .corpus = {"0"},
         .delivered = "1",
         .counts = "1;1;0;0;0;0;0;0;0;0"},
        // The corpus judges from here on.
        {.name = "Bayesian spam",
         .sender = "<alike@elsewhere.example>",
         .lines = mail("alike@elsewhere.example", "miraculous pharmaceuticals", pills),
         .database = {{"use_bayesian", "1"}, {"bayesian_active", "1"}},
         .before = TrainCorpus,
         .reply = kRefused,
         .track = {"1|Bayesian: IP(203.0.113.7): " + std::string(kRefused)},
         .quarantined = {"8"},
         .counts = "1;0;0;0;0;0;0;0;0;1"},
        {.name = "Bayesian spam in pass-through mode",
         .sender = "<passed@elsewhere.example>",
         .lines = mail("passed@elsewhere.example", "miraculous pharmaceuticals", pills + " again"),
         .database = {{"use_bayesian", "1"}, {"bayesian_active", "1"}, {"Action", "1"}},
         .reply = kQueued,
         .track = {"0|Bayesian: IP(203.0.113.7): " + std::string(kQueued)},
         .counts = "1;0;0;0;0;0;0;0;0;1"},
    };
    for (const Outcome& c : outcomes) {
        SCOPED_TRACE(c.name);
        Settings restore;
        for (const auto& [name, value] : c.database) {
            // The old value has to be read before Update replaces it. The grey-listing case, for
            // instance, saves "0" here, sets "1", and gets "0" back at the end.
            restore.emplace_back(name, ConfigureTable::Get(name, ""));
            ASSERT_TRUE(ConfigureTable().Update(name, value));
        }
        for (const auto& [name, value] : c.registry) {
            Config::Set(name, value);
        }
        if (c.before) {
            c.before();
        }
        const std::vector<int> before = Totals();
        // Started after the first totals are read, so what it adds falls inside the measured
        // difference.
        auto counting = std::make_unique<CountingThread>();
        ASSERT_TRUE(counting->CreateThread());
        for (int attempt = 0; attempt < c.attempts; ++attempt) {
            auto client = Connect(c.client);
            // In SMTP a hyphen after the code means more lines follow, so this expects a reply
            // that lists extensions and not a single "250 " line.
            EXPECT_EQ(client->Command("EHLO client.outside.example").substr(0, 4), "250-");
            EXPECT_EQ(client->Command("MAIL FROM:" + c.sender), "250 2.1.0 Ok");
            EXPECT_EQ(client->Command("RCPT TO:" + c.recipient), "250 2.1.5 Ok");
            EXPECT_THAT(client->Command("DATA"), testing::StartsWith("354 "));
            // The empty case has no lines, so its final dot follows DATA directly.
            for (const std::string& line : c.lines) {
                client->Send(line);
            }
            // The verdict arrives as the reply to the final dot. The sender and recipient have
            // been accepted by then, even in the cases that end in a refusal.
            EXPECT_EQ(client->Command("."), c.reply) << "attempt " << attempt;
            client->Command("QUIT");
            EXPECT_TRUE(client->WaitClosed());
            // Neither the next attempt nor the queries below may start while the session is
            // running, as it could still be writing rows.
            ASSERT_TRUE(WaitForNoSession());
        }
        // The counting thread is ended before the totals are read again, so it cannot change them
        // during the comparison.
        counting.reset();
        EXPECT_EQ(Difference(before, Totals()), c.counts);

        const std::string from = Quoted(c.sender.substr(1, c.sender.size() - 2));
        EXPECT_EQ(QueryRows("select status_id || '|' || track_description from track where email_from = " + from +
                            " order by track_id;"),
                  c.track);
        EXPECT_EQ(QueryRows("select quarantined_by_id from quarantined where email_from = " + from + ";"),
                  c.quarantined);
        EXPECT_EQ(QueryRows("select spam from bayesian where email_from = " + from + ";"), c.corpus);
        // A count gives one row even when nothing matches, so none is the text "0" here, while the
        // queries above give an empty list.
        EXPECT_THAT(QueryRows("select count(*) from delivered where email_from = " + from + ";"),
                    ElementsAre(c.delivered));
        EXPECT_THAT(QueryRows("select count(*) from gray_listing where email_from = " + from + ";"),
                    ElementsAre(c.greyListed));
        if (c.delivered != "0") {
            // The link names the kept copy and the corpus row the mail made,
            // and so does the copy.
            const auto delivered = QueryRows("select delivered_id from delivered where email_from = " + from + ";");
            // A mail that was not learnt has no corpus row, and then "0" stands in for the id in
            // the checks below.
            const auto learnt = QueryRows("select bayesian_id from bayesian where email_from = " + from + ";");
            // Stops here if the row is missing, because the next statement reads delivered[0].
            ASSERT_EQ(delivered.size(), 1u);
            const std::string link = "<html><body><a href=\"http://" + std::string(kWebHost) +
                                     ":4044/ReportSpam.srv?delivered_id=" + Base64::Encode(delivered[0]) +
                                     "&bayesian_id=" + Base64::Encode(learnt.empty() ? "0" : learnt[0]) +
                                     "\" >Report this email as spam</a><br/><br/></body></html>\r\n";
            const std::vector<std::string> mails = m_mta.Mails();
            ASSERT_FALSE(mails.empty());
            // The HTML part is sent as Base64 in lines of 76 characters. One such line encodes 57
            // bytes, so the match covers the start of the snippet. The last mail at the fake
            // server is this case's own, as its session has ended and no other has begun.
            EXPECT_THAT(mails.back(), HasSubstr(Base64::Encode(link).substr(0, 76) + "\r\n"));
            EXPECT_THAT(QueryRows("select bayesian_id from delivered where email_from = " + from + ";"),
                        ElementsAre(learnt.empty() ? "0" : learnt[0]));
        }
        for (const auto& [name, value] : restore) {
            ASSERT_TRUE(ConfigureTable().Update(name, value));
        }
        for (const auto& [name, value] : c.registry) {
            Config::Set(name, "");
        }
    }
}

}  // namespace verdictrecorder
}  // namespace
