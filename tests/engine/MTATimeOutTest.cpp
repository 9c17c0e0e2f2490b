// The MTA's time-outs met in a session run in this process, the MTA played
// by script (ScriptedMTA): a command it leaves unanswered, the reply to a
// mail's end of data that comes after the MTA time-out, and the replies to
// a replayed envelope held back. A late reply makes its read run out at
// once, so each time-out and what follows it take milliseconds; one case
// of each kind runs against the real program as well (DeliveryConnection
// and Gateway tests).

#include "database/ConfigureTable.h"
#include "database/DomainTable.h"
#include "engine/SMTPChannel.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"
#include "tests/engine/ScriptedMTA.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HangGuardTimeouts.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Apart from the other files of a unity build.
namespace mtatimeout {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using testsupport::ScriptedMTA;
using testsupport::SMTPTestClient;

constexpr int kMTATimeoutMs = 5000;
constexpr int kDataDoneTimeoutMs = 600000;
// Later than the MTA time-out, within the end of data's own.
constexpr int kAfterMTATimeoutMs = kMTATimeoutMs + 1;
constexpr const char* kClosed = SMTPTestClient::kClosed;
constexpr const char* kEhlo = "EHLO client.example";
constexpr const char* kFilteredEhlo =
    "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN\n250-8BITMIME\n250 HELP";
constexpr const char* kFrom = "MAIL FROM:<sender@outside.example>";
constexpr const char* kTo = "RCPT TO:<rcpt@local.example>";
constexpr const char* kLocalData = "354 Enter mail, end with \".\" on a line by itself";
constexpr const char* kMTAData = "354 End data with <CR><LF>.<CR><LF>";
constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kMTAFailed = "451 smtp server, please try again later";
constexpr const char* kMTALost = "451 4.4.2 smtp server connection lost, please try again later";
constexpr const char* kClosing = "421 4.7.0 closing connection";
constexpr const char* kNoSender = "503 5.5.1 Bad sequence of commands, MAIL first";
// Sends the mail's lines, then its end of data.
constexpr const char* kEndOfData = ".";
constexpr const char* kKeepLong = "600000";

struct Step {
    const char* send;  // nullptr: only read; kEndOfData: the mail, then "."
    const char* reply;
};

class MTATimeOutTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Guards only: nothing here waits for a time-out.
        testsupport::SetHangGuardTimeouts();
        Config::Set("mta_timeout", std::to_string(kMTATimeoutMs));
        Config::Set("mta_data_done_timeout", std::to_string(kDataDoneTimeoutMs));
        Config::Set("use_replay", "1");
        Config::Set("replay_keep_time", kKeepLong);
        ConfigureTable().Update("mta_hostname", "127.0.0.1");
        DomainTable().New("local.example");
    }

    void TearDown() override
    {
        // Sessions must not outlive the database they use.
        EXPECT_TRUE(testsupport::WaitUntil([] { return SMTPChannel::GetServingSessionCount() == 0; }));
    }

    // A session of a client of the site, greeted.
    std::unique_ptr<SMTPTestClient> Greeted()
    {
        auto client = std::make_unique<SMTPTestClient>(m_listener.Port());
        testsupport::UniqueFd accepted = m_listener.Accept();
        if (!client->IsConnected() || !accepted.IsValid()) {
            ADD_FAILURE() << "no connection";
            return client;
        }
        in_addr address{};
        inet_pton(AF_INET, "127.0.0.1", &address);
        (new SMTPChannel())->Create(accepted.Release(), address.s_addr, true, false);
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN) version"));
        return client;
    }

    // Log lines logged from now on.
    size_t LogMark() const { return m_database.LogLines().size(); }
    std::vector<std::string> LogSince(size_t mark) const
    {
        const std::vector<std::string> lines = m_database.LogLines();
        return {lines.begin() + static_cast<long>(std::min(mark, lines.size())), lines.end()};
    }

    static std::vector<std::string> TrackRows()
    {
        return testsupport::QueryRows("select status_id || '|' || track_description from track order by track_id;");
    }

    testsupport::TestDatabase m_database{1};
    testsupport::LoopbackListener m_listener;
};

void RunSteps(SMTPTestClient& client, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        if (step.send == nullptr) {
            EXPECT_EQ(client.ReadReply(), step.reply) << "(nothing sent)";
            continue;
        }
        if (std::string(step.send) == kEndOfData) {
            for (const char* line : {"From: <sender@outside.example>", "Subject: late", "", "Hello."}) {
                client.Send(line);
            }
        }
        EXPECT_EQ(client.Command(step.send), step.reply) << step.send;
    }
}

// The reads of the MTA's replies, each as "<line awaited>|<time-out>", with
// "|ran out" for one that ran out.
std::vector<std::string> Reads(const ScriptedMTA& mta)
{
    std::vector<std::string> reads;
    for (const ScriptedMTA::Read& read : mta.Reads()) {
        reads.push_back(read.awaited + "|" + std::to_string(read.timeoutMs) + (read.timedOut ? "|ran out" : ""));
    }
    return reads;
}

std::string Read(const std::string& awaited, int timeoutMs = kMTATimeoutMs)
{
    return awaited + "|" + std::to_string(timeoutMs);
}

std::string RanOut(const std::string& awaited, int timeoutMs = kMTATimeoutMs)
{
    return Read(awaited, timeoutMs) + "|ran out";
}

// The MTA may still act on a command it did not answer in time, so no
// other connection is given it: that connection ends with QUIT, and the
// client hears the gateway's own passing refusal, a Warning naming the
// command. Before the MTA accepted a greeting, and after RSET, the session
// then ends, the client's next command told so; after any other command
// it goes on. A MAIL left unanswered leaves the mail without a sender: the
// recipients after it are refused here, or a new connection would take
// them without one. The DATA of a kept connection is such a command too:
// the mail is deferred, not replayed.
TEST_F(MTATimeOutTest, ACommandTheMTALeavesUnansweredIsDeferredAndNeverSentAgain)
{
    struct Case {
        const char* verb;  // its reply never comes
        const char* line;  // the command of the verb
        std::vector<Step> steps;
        std::vector<std::string> lines;  // what the one MTA connection got
        bool tracked;                     // a mail's row: deferred
    };
    const Case cases[] = {
        {"EHLO", kEhlo, {{kEhlo, kMTALost}, {"NOOP", kClosing}, {nullptr, kClosed}}, {kEhlo, "QUIT"}, false},
        {"MAIL",
         kFrom,
         {{kEhlo, kFilteredEhlo}, {kFrom, kMTALost}, {kTo, kNoSender}, {"QUIT", "221 bye"}},
         {kEhlo, kFrom, "QUIT"},
         false},
        {"RCPT",
         kTo,
         {{kEhlo, kFilteredEhlo}, {kFrom, "250 2.1.0 Ok"}, {kTo, kMTALost}, {"QUIT", "221 bye"}},
         {kEhlo, kFrom, kTo, "QUIT"},
         false},
        {"RSET",
         "RSET",
         {{kEhlo, kFilteredEhlo}, {kFrom, "250 2.1.0 Ok"}, {"RSET", kMTALost}, {"NOOP", kClosing},
          {nullptr, kClosed}},
         {kEhlo, kFrom, "RSET", "QUIT"},
         false},
        {"DATA",
         "DATA",
         {{kEhlo, kFilteredEhlo}, {kFrom, "250 2.1.0 Ok"}, {kTo, "250 2.1.5 Ok"}, {"DATA", kLocalData},
          {kEndOfData, kMTAFailed}, {"NOOP", kClosing}, {nullptr, kClosed}},
         {kEhlo, kFrom, kTo, "DATA", "QUIT"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        ScriptedMTA mta;
        mta.SetReply(c.verb, "250 2.0.0 too late", ScriptedMTA::kNever);
        const size_t mark = LogMark();
        const size_t rows = TrackRows().size();
        auto client = Greeted();
        RunSteps(*client, c.steps);
        ASSERT_TRUE(mta.WaitForClosed(1));

        EXPECT_THAT(mta.ConnectionLines(), ElementsAre(c.lines)) << "the command went to no other connection";
        EXPECT_THAT(Reads(mta), Contains(RanOut(c.line)));
        EXPECT_THAT(mta.Mails(), IsEmpty());
        const std::vector<std::string> log = LogSince(mark);
        EXPECT_THAT(log, Contains(AllOf(StartsWith("Warning: "), HasSubstr("the MTA did not answer " +
                                                                            std::string(c.line) + " within " +
                                                                            std::to_string(kMTATimeoutMs) + " ms"))));
        EXPECT_THAT(log, Not(Contains(StartsWith("Error:"))));
        const std::vector<std::string> track = TrackRows();
        ASSERT_EQ(track.size(), rows + (c.tracked ? 1 : 0));
        if (c.tracked) {
            EXPECT_THAT(track.back(), AllOf(StartsWith("3|"), HasSubstr(kMTAFailed)));
        }
    }
}

// The reply to a mail's end of data is awaited for its own time-out, not
// the MTA time-out: an MTA that checks the mail before it answers has it
// queued, and a client told 451 would send it twice. When even that
// time-out passes the client is deferred and the mail is never sent again.
// On the kept connection, after a replay, or with the replay off alike.
TEST_F(MTATimeOutTest, TheReplyToTheEndOfDataIsAwaitedForItsOwnTimeOut)
{
    struct Case {
        const char* name;
        const char* useReplay;
        const char* keepTime;
        const char* ehlo;  // the offer the client is shown
        const char* data;  // the reply to DATA
        size_t connections;  // the MTA's, the mail's the last
    };
    // Without the replay a one-time AUTH challenge stays on offer.
    constexpr const char* kWholeEhlo =
        "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN CRAM-MD5\n250-8BITMIME\n250 HELP";
    const Case cases[] = {
        {"kept connection", "1", kKeepLong, kFilteredEhlo, kLocalData, 1},
        {"replay", "1", "0", kFilteredEhlo, kLocalData, 2},
        {"replay off", "0", kKeepLong, kWholeEhlo, kMTAData, 1},
    };
    struct Lateness {
        int lateMs;  // of the reply to the end of data
        const char* reply;
        std::vector<Step> then;
        const char* status;
    };
    const Lateness latenesses[] = {
        {kAfterMTATimeoutMs, kQueued, {{"NOOP", "250 2.0.0 Ok"}, {"QUIT", "221 bye"}}, "0|"},
        {ScriptedMTA::kNever, kMTAFailed, {{"NOOP", kClosing}, {nullptr, kClosed}}, "3|"},
    };
    for (const Case& c : cases) {
        for (const Lateness& late : latenesses) {
            SCOPED_TRACE(std::string(c.name) + ", the reply " + late.reply);
            Config::Set("use_replay", c.useReplay);
            Config::Set("replay_keep_time", c.keepTime);
            ScriptedMTA mta;
            mta.SetReply(".", kQueued, late.lateMs);
            auto client = Greeted();
            RunSteps(*client, {{kEhlo, c.ehlo},
                               {kFrom, "250 2.1.0 Ok"},
                               {kTo, "250 2.1.5 Ok"},
                               {"DATA", c.data},
                               {kEndOfData, late.reply}});
            RunSteps(*client, late.then);
            ASSERT_TRUE(mta.WaitForClosed(c.connections));

            EXPECT_EQ(mta.ConnectionLines().size(), c.connections) << "no other connection";
            EXPECT_EQ(mta.Mails().size(), 1u) << "the mail went once";
            const std::vector<std::string> reads = Reads(mta);
            const std::string dot = late.reply == kQueued ? Read(".", kDataDoneTimeoutMs)
                                                          : RanOut(".", kDataDoneTimeoutMs);
            EXPECT_THAT(reads, Contains(dot));
            // Every other reply is awaited within the MTA time-out.
            for (const std::string& read : reads) {
                if (read != dot) {
                    EXPECT_EQ(read, Read(read.substr(0, read.find('|')))) << read;
                }
            }
            EXPECT_THAT(TrackRows().back(), StartsWith(late.status));
        }
    }
}

// A replay to an MTA that did not offer PIPELINING waits for each reply;
// one held back (as a pipelining MTA may until the group's end) is a
// passing failure once the MTA time-out has passed: the client is
// deferred, and the QUIT that ends the connection waits for no reply.
TEST_F(MTATimeOutTest, AReplayedEnvelopeWhoseRepliesAreHeldBackIsAPassingFailure)
{
    Config::Set("replay_keep_time", "0");
    ScriptedMTA mta;
    mta.SetReply("EHLO", "250-fake.test\r\n250-SIZE 10240000\r\n250 8BITMIME");
    auto client = Greeted();
    RunSteps(*client, {{kEhlo, "250-fake.test\n250-SIZE 10240000\n250 8BITMIME"},
                       {kFrom, "250 2.1.0 Ok"},
                       {kTo, "250 2.1.5 Ok"},
                       {"DATA", kLocalData}});
    // The live session has ended; what follows is the replay's.
    mta.SetReply("MAIL", "250 2.1.0 Ok", ScriptedMTA::kNever);
    RunSteps(*client, {{kEndOfData, kMTAFailed}, {"NOOP", kClosing}, {nullptr, kClosed}});
    ASSERT_TRUE(mta.WaitForClosed(2));

    const auto lines = mta.ConnectionLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], ElementsAre(kEhlo, kFrom, "QUIT")) << "no line before the reply ahead of it";
    EXPECT_THAT(Reads(mta), Contains(RanOut(kFrom)));
    EXPECT_THAT(mta.Mails(), IsEmpty());
    EXPECT_THAT(TrackRows(), ElementsAre(AllOf(StartsWith("3|"), HasSubstr(kMTAFailed))));
}

}  // namespace mtatimeout
}  // namespace
