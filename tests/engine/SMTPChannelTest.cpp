// The SMTP session up to DATA, run in this process against a fake MTA: the
// dialogue as scripts of lines sent and replies expected, the relay check
// for clients inside and outside the site, the lines kept for the replay,
// the MTA failing half-way, and what is never logged.

#include "database/ConfigureTable.h"
#include "database/DomainTable.h"
#include "database/TrustedIPTable.h"
#include "engine/SMTPChannel.h"
#include "engine/SMTPChannelException.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/HangGuardTimeouts.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"

#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <functional>
#include <strings.h>
#include <condition_variable>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::FakeSMTPServer;
using testsupport::SMTPTestClient;

constexpr const char* kClosed = SMTPTestClient::kClosed;
constexpr const char* kFilteredEhlo =
    "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN\n250-8BITMIME\n250 HELP";
constexpr const char* kLocalData = "354 Enter mail, end with \".\" on a line by itself";
constexpr const char* kRelayRefused = "550 5.7.1 Relay not allowed";
constexpr const char* kRelayLimit = "550 5.7.1 Relay not allowed, multiple failures, bye...";
constexpr const char* kMTALimit = "550 5.7.1 smtp server, multiple failures, bye...";
constexpr const char* kMTAFailed = "451 smtp server, please try again later";
constexpr const char* kClosing = "421 4.7.0 closing connection";
constexpr const char* kMTALost = "451 4.4.2 smtp server connection lost, please try again later";
constexpr const char* kProbeReply = "250 probe";
constexpr const char* kUnrecognized = "500 5.5.2 Syntax error, command unrecognized";
constexpr const char* kOutside = "203.0.113.9";

// What a session had gathered when its mail began.
struct ProbeResult {
    SMTPReplayRecord record;
    std::string sender;
    std::string recipients;
    std::string helo;
    bool authenticated = false;
};

class Probe {
public:
    void Add(ProbeResult result)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_results.push_back(std::move(result));
        m_changed.notify_all();
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_results.size();
    }

    std::optional<ProbeResult> WaitForResult(size_t index)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, testsupport::kHangGuard, [&] { return m_results.size() > index; })) {
            return std::nullopt;
        }
        return m_results[index];
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ProbeResult> m_results;
};

// A session whose mail reception reports what the dialogue gathered.
class ProbeChannel : public SMTPChannel {
public:
    explicit ProbeChannel(Probe& probe) : m_probe(probe) {}

protected:
    State CollectMail() override
    {
        m_probe.Add({GetReplayRecord(), GetContext().GetSmtpFrom(), GetContext().GetRecipients(),
                     GetContext().GetHelo(), GetContext().IsAuthenticated()});
        PutClientLine(kProbeReply);
        throw SMTPChannelQuitNoRelayException("probe");
    }

private:
    Probe& m_probe;
};

// A session with a small mail size limit: its first mail is taken in as
// every mail is, the next ones reach the probe.
class SmallMailChannel : public ProbeChannel {
public:
    static constexpr size_t kLimit = 4096;

    using ProbeChannel::ProbeChannel;

protected:
    size_t GetMailSizeLimit() const override { return kLimit; }

    State CollectMail() override
    {
        if (std::exchange(m_first, false)) {
            return SMTPChannel::CollectMail();
        }
        return ProbeChannel::CollectMail();
    }

private:
    bool m_first = true;
};

class SMTPChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Guards only: the client and the MTA here answer at once.
        testsupport::SetHangGuardTimeouts();
        ConfigureTable().Update("mta_hostname", "127.0.0.1");
        UseMTA(m_mta);
        DomainTable().New("local.example");
    }

    void TearDown() override
    {
        SMTPChannel::SetRawLogging(false, false);
        // Sessions must not outlive the database and the peers they use.
        EXPECT_TRUE(WaitForNoSession());
    }

    static bool WaitForNoSession()
    {
        return testsupport::WaitUntil([] { return SMTPChannel::GetServingSessionCount() == 0; });
    }

    static void UseMTA(const FakeSMTPServer& mta) { ConfigureTable().Update("mta_port", mta.PortText()); }

    // A session for a client that the channel sees at clientAddress.
    std::unique_ptr<SMTPTestClient> Connect(const std::string& clientAddress = "127.0.0.1", bool smallMail = false)
    {
        auto client = std::make_unique<SMTPTestClient>(m_listener.Port());
        testsupport::UniqueFd accepted = m_listener.Accept();
        if (!client->IsConnected() || !accepted.IsValid()) {
            ADD_FAILURE() << "no connection";
            return client;
        }
        in_addr address{};
        inet_pton(AF_INET, clientAddress.c_str(), &address);
        SMTPChannel* channel = smallMail ? new SmallMailChannel(m_probe) : new ProbeChannel(m_probe);
        channel->Create(accepted.Release(), address.s_addr, true, false);
        return client;
    }

    // Connects and answers the greeting.
    std::unique_ptr<SMTPTestClient> Greeted(const std::string& clientAddress = "127.0.0.1")
    {
        auto client = Connect(clientAddress);
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN) version"));
        return client;
    }

    std::vector<std::string> Log() const { return m_database.LogLines(); }
    static std::vector<std::string> TrackRows()
    {
        return testsupport::QueryRows("select status_id || '|' || track_description from track order by track_id;");
    }

    testsupport::TestDatabase m_database{1};
    FakeSMTPServer m_mta;
    testsupport::LoopbackListener m_listener;
    Probe m_probe;
};

struct Step {
    const char* send;  // nullptr: only read
    const char* reply;
};

void RunSteps(SMTPTestClient& client, const std::vector<Step>& steps, const std::string& name)
{
    for (const Step& step : steps) {
        const std::string reply = step.send == nullptr ? client.ReadReply() : client.Command(step.send);
        EXPECT_EQ(reply, step.reply) << name << ": after sending " << (step.send ? step.send : "(nothing)");
    }
}

TEST_F(SMTPChannelTest, DialogueScripts)
{
    struct Script {
        const char* name;
        std::vector<std::pair<const char*, const char*>> mtaReplies;
        std::vector<Step> steps;
        std::vector<std::string> mtaLines;  // every line the MTA got
    };
    const Script scripts[] = {
        {"greeting and QUIT", {}, {{"QUIT", "221 bye"}, {nullptr, kClosed}}, {"QUIT"}},
        {"EHLO extensions filtered, the last line replaced",
         {},
         {{"EHLO client.example", kFilteredEhlo}, {"quit", "221 bye"}},
         {"EHLO client.example", "QUIT"}},
        {"a client line holding \"250 \" still gets exactly its reply",
         {},
         {{"EHLO 250 x", kFilteredEhlo}, {"NOOP", "250 2.0.0 Ok"}, {"QUIT", "221 bye"}},
         {"EHLO 250 x", "NOOP", "QUIT"}},
        {"a refused greeting passes whole and the client may greet again",
         {{"EHLO", "501-5.5.2 Syntax\r\n501 5.5.2 send HELO"}},
         {{"EHLO", "501-5.5.2 Syntax\n501 5.5.2 send HELO"},
          {"HELO client.example", "250 fake.test"},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"QUIT", "221 bye"}},
         {"EHLO", "HELO client.example", "MAIL FROM:<s@outside.example>", "QUIT"}},
        {"a single-line reply names the host, whatever it is called",
         {{"HELO", "250 STARTTLS"}},
         {{"HELO x", "250 STARTTLS"}, {"STARTTLS", "502 5.5.1 Command not implemented"}, {"QUIT", "221 bye"}},
         {"HELO x", "QUIT"}},
        {"envelope relayed live; DATA answered here after QUIT to the MTA",
         {},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@anywhere.example>", "250 2.1.5 Ok"},
          {"DATA", kLocalData},
          {nullptr, kProbeReply}},
         {"EHLO c", "MAIL FROM:<s@outside.example>", "RCPT TO:<r@anywhere.example>", "QUIT"}},
        {"DATA followed by a blank is DATA, never relayed",
         {},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@anywhere.example>", "250 2.1.5 Ok"},
          {"data ", kLocalData},
          {nullptr, kProbeReply}},
         {"EHLO c", "MAIL FROM:<s@outside.example>", "RCPT TO:<r@anywhere.example>", "QUIT"}},
        {"BDAT is refused here and never reaches the MTA",
         {},
         {{"EHLO c", kFilteredEhlo}, {"BDAT 10 LAST", "502 5.5.1 Command not implemented"}, {"QUIT", "221 bye"}},
         {"EHLO c", "QUIT"}},
        {"XCLIENT and XFORWARD are refused here, before EHLO and after, count alike and never reach the MTA",
         {{"EHLO", "250-fake.test\r\n250-XCLIENT NAME ADDR PROTO HELO LOGIN\r\n250-XFORWARD NAME ADDR PROTO HELO "
                   "SOURCE\r\n250 8BITMIME"},
          {"XCLIENT", "220 fake.test ESMTP"},
          {"XFORWARD", "250 2.0.0 Ok"}},
         {{"XCLIENT ADDR=198.51.100.1", "502 5.5.1 Command not implemented"},
          {"EHLO c", "250-fake.test\n250 8BITMIME"},
          {"XCLIENT LOGIN=admin ADDR=198.51.100.1", "502 5.5.1 Command not implemented"},
          {"xforward ADDR=198.51.100.1", kMTALimit},
          {"QUIT", "221 bye"}},
         {"EHLO c", "QUIT"}},
        {"RSET relayed; 250 keeps the session",
         {},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RSET", "250 2.0.0 Ok"},
          {"MAIL FROM:<t@outside.example>", "250 2.1.0 Ok"},
          {"QUIT", "221 bye"}},
         {"EHLO c", "MAIL FROM:<s@outside.example>", "RSET", "MAIL FROM:<t@outside.example>", "QUIT"}},
        {"RSET refused by the MTA ends the session, the MTA and the client's next command told so",
         {{"RSET", "554 5.3.0 refused"}},
         {{"EHLO c", kFilteredEhlo}, {"RSET", "554 5.3.0 refused"}, {"NOOP", kClosing}, {nullptr, kClosed}},
         {"EHLO c", "RSET", "QUIT"}},
        {"RSET answered 421 goes once more on a new connection, then the gateway defers it and ends",
         {{"RSET", "421 4.3.0 going down"}},
         {{"EHLO c", kFilteredEhlo}, {"RSET", kMTALost}, {"QUIT", "221 bye"}, {nullptr, kClosed}},
         {"EHLO c", "RSET", "EHLO c", "RSET"}},
        {"RCPT without a sender the MTA accepted is answered here and never reaches the MTA",
         {{"MAIL", "553 5.1.8 Sender refused"}},
         {{"EHLO c", kFilteredEhlo},
          {"RCPT TO:<r@anywhere.example>", "503 5.5.1 Bad sequence of commands, MAIL first"},
          {"MAIL FROM:<s@outside.example>", "553 5.1.8 Sender refused"},
          {"RCPT TO:<r@anywhere.example>", kMTALimit},
          {"QUIT", "221 bye"}},
         {"EHLO c", "MAIL FROM:<s@outside.example>", "QUIT"}},
        {"two empty lines are answered here, the third is told the session ends",
         {},
         {{"EHLO c", kFilteredEhlo}, {"", kUnrecognized}, {"", kUnrecognized}, {"", kClosing}, {nullptr, kClosed}},
         {"EHLO c", "QUIT"}},
        {"so are three empty lines right after the greeting",
         {},
         {{"", kUnrecognized}, {"", kUnrecognized}, {"", kClosing}, {nullptr, kClosed}},
         {"QUIT"}},
        {"empty lines not in a row are no refused commands, before the greeting and after",
         {},
         {{"", kUnrecognized},
          {"EHLO c", kFilteredEhlo},
          {"", kUnrecognized},
          {"NOOP", "250 2.0.0 Ok"},
          {"", kUnrecognized},
          {"NOOP", "250 2.0.0 Ok"},
          {"", kUnrecognized},
          {"NOOP", "250 2.0.0 Ok"},
          {"", kUnrecognized},
          {"QUIT", "221 bye"}},
         {"EHLO c", "NOOP", "NOOP", "NOOP", "QUIT"}},
        {"a MAIL before any greeting opens the envelope the MTA accepted",
         {},
         {{"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@anywhere.example>", "250 2.1.5 Ok"},
          {"DATA", kLocalData},
          {nullptr, kProbeReply}},
         {"MAIL FROM:<s@outside.example>", "RCPT TO:<r@anywhere.example>", "QUIT"}},
        {"a MAIL the MTA refuses before any greeting leaves the session waiting for one",
         {{"MAIL", "503 5.5.1 Error: send HELO/EHLO first"}},
         {{"MAIL FROM:<s@outside.example>", "503 5.5.1 Error: send HELO/EHLO first"},
          {"RCPT TO:<r@anywhere.example>", "503 5.5.1 Bad sequence of commands, MAIL first"},
          {"EHLO c", kFilteredEhlo},
          {"QUIT", "221 bye"}},
         {"MAIL FROM:<s@outside.example>", "EHLO c", "QUIT"}},
        {"RFC 5321's commands are relayed; any other verb only once the EHLO reply offered it",
         {{"EHLO", "250-fake.test\r\n250-ETRN\r\n250 8BITMIME"},
          {"ETRN", "250 Queuing started"},
          {"VRFY", "250 <postmaster@fake.test>"}},
         {{"ETRN example.com", kUnrecognized},
          {"EHLO c", "250-fake.test\n250-ETRN\n250 8BITMIME"},
          {"etrn example.com", "250 Queuing started"},
          {"NOOP", "250 2.0.0 Ok"},
          {"VRFY postmaster", "250 <postmaster@fake.test>"},
          {"XYZZY", kUnrecognized},
          {"QUIT", "221 bye"}},
         {"EHLO c", "etrn example.com", "NOOP", "VRFY postmaster", "QUIT"}},
        {"HELO's reply offers no extension",
         {{"HELO", "250 fake.test"}},
         {{"HELO c", "250 fake.test"}, {"ETRN example.com", kUnrecognized}, {"fake.test", kUnrecognized},
          {"QUIT", "221 bye"}},
         {"HELO c", "QUIT"}},
        {"MTA refusals count to the failure limit, then only QUIT is served",
         {{"MAIL", "553 5.1.8 Sender refused"}},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<a@outside.example>", "553 5.1.8 Sender refused"},
          {"MAIL FROM:<b@outside.example>", "553 5.1.8 Sender refused"},
          {"MAIL FROM:<c@outside.example>", kMTALimit},
          {"QUIT", "221 bye"},
          {nullptr, kClosed}},
         {"EHLO c", "MAIL FROM:<a@outside.example>", "MAIL FROM:<b@outside.example>", "MAIL FROM:<c@outside.example>",
          "QUIT"}},
        {"at the failure limit any other line is told the session ends",
         {{"MAIL", "553 5.1.8 Sender refused"}},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<a@outside.example>", "553 5.1.8 Sender refused"},
          {"MAIL FROM:<b@outside.example>", "553 5.1.8 Sender refused"},
          {"MAIL FROM:<c@outside.example>", kMTALimit},
          {"NOOP", kClosing},
          {nullptr, kClosed}},
         {"EHLO c", "MAIL FROM:<a@outside.example>", "MAIL FROM:<b@outside.example>", "MAIL FROM:<c@outside.example>",
          "QUIT"}},
        {"a temporary refusal at the limit stays temporary",
         {{"RCPT", "450 4.2.0 try later"}},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<a@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@a.example>", "450 4.2.0 try later"},
          {"RCPT TO:<r@b.example>", "450 4.2.0 try later"},
          {"RCPT TO:<r@c.example>", "450 4.2.0 try later"},
          {"NOOP", kClosing},
          {nullptr, kClosed}},
         {"EHLO c", "MAIL FROM:<a@outside.example>", "RCPT TO:<r@a.example>", "RCPT TO:<r@b.example>",
          "RCPT TO:<r@c.example>", "QUIT"}},
        {"a multi-line envelope reply passes whole and keeps the next reply in step",
         {{"NOOP", "250-first\r\n250 second"}},
         {{"EHLO c", kFilteredEhlo},
          {"NOOP", "250-first\n250 second"},
          {"RSET", "250 2.0.0 Ok"},
          {"QUIT", "221 bye"}},
         {"EHLO c", "NOOP", "RSET", "QUIT"}},
    };
    for (const Script& script : scripts) {
        FakeSMTPServer mta;
        for (const auto& [verb, reply] : script.mtaReplies) {
            mta.SetReply(verb, reply);
        }
        UseMTA(mta);
        auto client = Greeted();
        RunSteps(*client, script.steps, script.name);
        client->Close();
        EXPECT_TRUE(mta.WaitForIdle()) << script.name;
        EXPECT_EQ(mta.Lines(), script.mtaLines) << script.name;
    }
}

TEST_F(SMTPChannelTest, OnlyClientsOfTheSiteRelayFreely)
{
    TrustedIPTable().New("198.51.100.0/24", "partner");
    struct Case {
        const char* client;
        const char* foreignReply;
    };
    const Case cases[] = {
        {"127.0.0.1", "250 2.1.5 Ok"},
        {"192.168.10.20", "250 2.1.5 Ok"},
        {"10.1.2.3", "250 2.1.5 Ok"},
        {"172.16.5.5", "250 2.1.5 Ok"},
        {"198.51.100.40", "250 2.1.5 Ok"},  // trusted
        {kOutside, kRelayRefused},
    };
    for (const Case& c : cases) {
        auto client = Greeted(c.client);
        RunSteps(*client,
                 {{"EHLO c", kFilteredEhlo},
                  {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
                  {"RCPT TO:<r@LOCAL.example>", "250 2.1.5 Ok"},
                  {"RCPT TO:<r@elsewhere.example>", c.foreignReply},
                  {"QUIT", "221 bye"}},
                 c.client);
    }
}

// A client that never greets: its MAIL is the mail's sender and the first
// line of the envelope a replay sends, never a handshake line that each new
// MTA connection would be given before the envelope again.
TEST_F(SMTPChannelTest, AMailBeforeAnyGreetingIsTheMailsSender)
{
    auto client = Greeted(kOutside);
    RunSteps(*client,
             {{"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<a@elsewhere.example>", kRelayRefused},
              {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
              {"DATA", kLocalData},
              {nullptr, kProbeReply}},
             "no greeting");
    const std::optional<ProbeResult> result = m_probe.WaitForResult(0);
    ASSERT_TRUE(result);
    EXPECT_THAT(result->record.handshake, testing::IsEmpty());
    EXPECT_THAT(result->record.envelope,
                ElementsAre("MAIL FROM:<s@outside.example>", "RCPT TO:<r@local.example>", "DATA"));
    EXPECT_EQ(result->sender, "<s@outside.example>");
    EXPECT_EQ(result->recipients, "<r@local.example>");
    EXPECT_EQ(result->helo, "");
}

// A HELO or EHLO the MTA accepts ends the MTA's mail transaction, as RSET
// does: the session's ends with it, so DATA finds no sender (503, as the
// MTA answers), and the next mail is given the new greeting on a new MTA
// connection. A greeting the MTA refuses changes nothing.
TEST_F(SMTPChannelTest, AGreetingTheMTAAcceptsEndsTheMailUnderWay)
{
    constexpr const char* kNoMail = "503 5.5.1 Bad sequence of commands, MAIL first";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> mtaReplies;
        std::vector<Step> steps;  // up to the mail that reaches the probe
        std::vector<std::string> handshake;
    };
    const Case cases[] = {
        {"EHLO after RCPT",
         {},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
          {"EHLO d", kFilteredEhlo},
          {"DATA", kNoMail}},
         {"EHLO d"}},
        {"HELO after RCPT",
         {},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
          {"HELO d", "250 fake.test"},
          {"DATA", kNoMail}},
         {"HELO d"}},
        {"EHLO after a refused RCPT",
         {{"RCPT TO:<r@local.example>", "550 5.1.1 <r@local.example>: Recipient address rejected"}},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@local.example>", "550 5.1.1 <r@local.example>: Recipient address rejected"},
          {"EHLO d", kFilteredEhlo},
          {"DATA", kNoMail}},
         {"EHLO d"}},
        {"EHLO without a greeting before the envelope",
         {},
         {{"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
          {"EHLO d", kFilteredEhlo},
          {"DATA", kNoMail}},
         {"EHLO d"}},
        {"a refused EHLO keeps the mail (control)",
         {{"EHLO", "501 5.5.4 Syntax: EHLO hostname"}},
         {{"HELO c", "250 fake.test"},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
          {"EHLO", "501 5.5.4 Syntax: EHLO hostname"},
          {"DATA", kLocalData},
          {nullptr, kProbeReply}},
         {"HELO c"}},
        {"RSET in the same place (control)",
         {},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
          {"RSET", "250 2.0.0 Ok"},
          {"DATA", kNoMail}},
         {"EHLO c"}},
    };
    size_t probes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        for (const auto& [command, reply] : c.mtaReplies) {
            // A verb answers every line of it; a whole line only itself.
            if (std::string_view(command).find(' ') == std::string_view::npos) {
                mta.SetReply(command, reply);
            } else {
                mta.SetLineReply(command, reply);
            }
        }
        UseMTA(mta);
        auto client = Greeted(kOutside);
        std::vector<Step> steps = c.steps;
        if (steps.back().send != nullptr) {
            // The next mail goes on as any mail does.
            steps.insert(steps.end(), {{"MAIL FROM:<t@outside.example>", "250 2.1.0 Ok"},
                                       {"RCPT TO:<u@local.example>", "250 2.1.5 Ok"},
                                       {"DATA", kLocalData},
                                       {nullptr, kProbeReply}});
        }
        RunSteps(*client, steps, c.name);
        const std::optional<ProbeResult> result = m_probe.WaitForResult(probes++);
        ASSERT_TRUE(result);
        EXPECT_THAT(result->record.handshake, testing::ElementsAreArray(c.handshake));
        const bool control = steps.back().send == nullptr && c.steps.back().send == nullptr;
        const std::string sender = control ? "<s@outside.example>" : "<t@outside.example>";
        EXPECT_EQ(result->sender, sender);
        EXPECT_THAT(result->record.envelope, testing::Contains("MAIL FROM:" + sender));
        EXPECT_EQ(result->record.envelope.size(), 3U) << "MAIL, RCPT and DATA alone";
        EXPECT_THAT(TrackRows(), testing::IsEmpty()) << "no row for a mail that never was";
        EXPECT_TRUE(WaitForNoSession());
    }
}

TEST_F(SMTPChannelTest, AnOutsideClientReachesTheLimitAndItsRefusedRecipientsAreNeverKept)
{
    auto client = Greeted(kOutside);
    RunSteps(*client,
             {{"EHLO c", kFilteredEhlo},
              {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<a@elsewhere.example>", kRelayRefused},
              {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
              {"rcpt to:<b@elsewhere.example>", kRelayRefused},
              {"RSET", "250 2.0.0 Ok"},
              {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
              {"DATA", kLocalData},
              {nullptr, kProbeReply}},
             "first connection");
    const std::optional<ProbeResult> result = m_probe.WaitForResult(0);
    ASSERT_TRUE(result);
    EXPECT_THAT(result->record.handshake, ElementsAre("EHLO c"));
    // RSET starts a new envelope; the refused lines were never kept.
    EXPECT_THAT(result->record.envelope,
                ElementsAre("MAIL FROM:<s@outside.example>", "RCPT TO:<r@local.example>", "DATA"));
    EXPECT_EQ(result->sender, "<s@outside.example>");
    EXPECT_EQ(result->recipients, "<r@local.example>");
    for (const std::string& line : m_mta.Lines()) {
        EXPECT_THAT(line, testing::Not(HasSubstr("elsewhere"))) << "a refused recipient reached the MTA";
    }

    // The counter belongs to the session: RSET does not clear it.
    auto second = Greeted(kOutside);
    RunSteps(*second,
             {{"EHLO c", kFilteredEhlo},
              {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<a@elsewhere.example>", kRelayRefused},
              {"RSET", "250 2.0.0 Ok"},
              {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<b@elsewhere.example>", kRelayRefused},
              {"RCPT TO:<c@elsewhere.example>", kRelayLimit},
              // Ending: RSET answered 250 starts the next mail, one more refusal ends it.
              {"RSET", "250 2.0.0 Ok"},
              {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<d@elsewhere.example>", kRelayLimit},
              {"NOOP", kClosing},
              {nullptr, kClosed}},
             "second connection");
}

TEST_F(SMTPChannelTest, WithoutLocalDomainsAnOutsideClientIsRefusedEverything)
{
    const auto domains = DomainTable().Ids();
    for (const auto& [id, domain] : domains) {
        DomainTable().Delete(id);
    }
    auto client = Greeted(kOutside);
    RunSteps(*client,
             {{"EHLO c", kFilteredEhlo},
              {"MAIL FROM:<s@outside.example>", kRelayRefused},
              {"NOOP", kRelayRefused},
              {"QUIT", "221 bye"}},
             "no domains");
    EXPECT_THAT(Log(), testing::Contains(HasSubstr("Warning: SMTPChannel::CheckDomain failed. No Working Domains "
                                                   "please update Settings->Domains")));
    EXPECT_TRUE(m_mta.WaitForIdle());
    EXPECT_THAT(m_mta.Lines(), ElementsAre("EHLO c", "QUIT"));
}

TEST_F(SMTPChannelTest, AuthenticationLetsAnOutsideClientRelayAndIsNeverLogged)
{
    SMTPChannel::SetRawLogging(true, true);
    m_mta.SetReply("AUTH", "334 VXNlcm5hbWU6");
    m_mta.SetReply("C2VJCMV0", "235 2.7.0 Authentication successful");
    auto client = Greeted(kOutside);
    RunSteps(*client,
             {{"EHLO c", kFilteredEhlo},
              {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
              {"c2VjcmV0", "235 2.7.0 Authentication successful"},
              {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<r@elsewhere.example>", "250 2.1.5 Ok"},
              {"DATA", kLocalData},
              {nullptr, kProbeReply}},
             "authenticated");
    const std::optional<ProbeResult> result = m_probe.WaitForResult(0);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->authenticated);
    EXPECT_EQ(result->helo, "c");
    // The replay needs the exchange itself: the session's, not the mail's.
    EXPECT_THAT(result->record.login, ElementsAre("AUTH LOGIN", "c2VjcmV0"));
    EXPECT_THAT(result->record.envelope,
                ElementsAre("MAIL FROM:<s@outside.example>", "RCPT TO:<r@elsewhere.example>", "DATA"));
    const std::vector<std::string> log = Log();
    EXPECT_THAT(log, testing::Contains(HasSubstr("ReadClientLine: Email ID(")));
    EXPECT_THAT(log, testing::Contains(HasSubstr("AUTH ...")));
    for (const std::string& line : log) {
        EXPECT_THAT(line, testing::Not(HasSubstr("c2VjcmV0")));
        EXPECT_THAT(line, testing::Not(HasSubstr("AUTH LOGIN")));
    }
}

TEST_F(SMTPChannelTest, EveryLineAfterAnAuthCommandIsMaskedUntilALineReadsAsACommand)
{
    struct Case {
        const char* name;
        const char* authReply;  // the MTA's reply to AUTH
        std::vector<Step> steps;
        std::vector<std::string> secrets;  // never in the log
        const char* nextCommand;           // logged in clear
    };
    // A credential is no command the MTA offered: the gateway answers it.
    const char* kUnknown = kUnrecognized;
    const Case cases[] = {
        {"credentials sent blindly after a refused AUTH LOGIN",
         "535 5.7.8 Error: authentication failed",
         {{"AUTH LOGIN", "535 5.7.8 Error: authentication failed"},
          {"dXNlckBleGFtcGxl", kUnknown},
          {"NOOP", "250 2.0.0 Ok"}},
         {"AUTH LOGIN", "dXNlckBleGFtcGxl"},
         "NOOP"},
        {"a refused initial response, then a password",
         "535 5.7.8 Error: authentication failed",
         {{"auth plain AHVzZXIAcGFzcw==", "535 5.7.8 Error: authentication failed"},
          {"cGFzc3dvcmQx", kUnknown},
          {"RSET", "250 2.0.0 Ok"}},
         {"AHVzZXIAcGFzcw==", "cGFzc3dvcmQx"},
         "RSET"},
        {"an accepted AUTH, then the envelope",
         "235 2.7.0 Authentication successful",
         {{"AUTH PLAIN AHVzZXIAcGFzcw==", "235 2.7.0 Authentication successful"},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"}},
         {"AHVzZXIAcGFzcw=="},
         "MAIL FROM:<s@outside.example>"},
    };
    for (const bool raw : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (raw ? " (raw log)" : "");
            SMTPChannel::SetRawLogging(raw, raw);
            FakeSMTPServer mta;
            mta.SetReply("AUTH", c.authReply);
            UseMTA(mta);
            auto client = Greeted();
            EXPECT_EQ(client->Command("EHLO c"), kFilteredEhlo) << name;
            RunSteps(*client, c.steps, name);
            EXPECT_EQ(client->Command("QUIT"), "221 bye") << name;
            EXPECT_TRUE(client->WaitClosed()) << name;
            EXPECT_TRUE(WaitForNoSession()) << name;
            const std::vector<std::string> log = Log();
            for (const std::string& secret : c.secrets) {
                for (const std::string& line : log) {
                    EXPECT_THAT(line, testing::Not(HasSubstr(secret))) << name;
                }
            }
            EXPECT_THAT(log, testing::Contains(testing::AllOf(HasSubstr("ReadClientLine: Email ID("),
                                                              testing::EndsWith(std::string(" ") + c.nextCommand))))
                << name;
        }
    }
}

// The client may use only the mechanisms its EHLO reply offered: with the
// replay on, those a new MTA connection cannot be given again are hidden,
// and a client that names one anyway would be logged in on one connection
// only. Before any EHLO, or after HELO, nothing is on offer.
TEST_F(SMTPChannelTest, AnAuthMechanismTheClientWasNotOfferedIsRefusedHere)
{
    constexpr const char* kUnoffered = "504 5.5.4 Unrecognized authentication type";
    constexpr const char* kAccepted = "235 2.7.0 Authentication successful";
    constexpr const char* kEveryMechanism = "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN CRAM-MD5\n"
                                            "250-8BITMIME\n250 HELP";
    struct Case {
        const char* name;
        const char* useReplay;
        std::vector<Step> steps;
        std::vector<std::string> relayed;  // the AUTH lines the MTA got
    };
    const Case cases[] = {
        {"hidden with the replay on", "1", {{"EHLO c", kFilteredEhlo}, {"AUTH CRAM-MD5", kUnoffered}}, {}},
        {"never offered", "1", {{"EHLO c", kFilteredEhlo}, {"AUTH GSSAPI", kUnoffered}}, {}},
        {"no mechanism named", "1", {{"EHLO c", kFilteredEhlo}, {"AUTH", kUnoffered}}, {}},
        {"before any greeting", "1", {{"AUTH PLAIN AHVzZXIAcGFzcw==", kUnoffered}}, {}},
        {"after HELO, which offers nothing",
         "1",
         {{"HELO c", "250 fake.test"}, {"AUTH PLAIN AHVzZXIAcGFzcw==", kUnoffered}},
         {}},
        {"offered, named in another case",
         "1",
         {{"EHLO c", kFilteredEhlo}, {"auth plain AHVzZXIAcGFzcw==", kAccepted}},
         {"auth plain AHVzZXIAcGFzcw=="}},
        {"offered without the replay",
         "0",
         {{"EHLO c", kEveryMechanism}, {"AUTH CRAM-MD5", kAccepted}},
         {"AUTH CRAM-MD5"}},
    };
    for (const Case& c : cases) {
        Config::Set("use_replay", c.useReplay);
        FakeSMTPServer mta;
        mta.SetReply("AUTH", kAccepted);
        UseMTA(mta);
        auto client = Greeted();
        RunSteps(*client, c.steps, c.name);
        EXPECT_EQ(client->Command("QUIT"), "221 bye") << c.name;
        EXPECT_TRUE(client->WaitClosed()) << c.name;
        EXPECT_TRUE(mta.WaitForIdle()) << c.name;
        std::vector<std::string> relayed;
        for (const std::string& line : mta.Lines()) {
            if (line.size() >= 4 && strncasecmp(line.c_str(), "AUTH", 4) == 0) {
                relayed.push_back(line);
            }
        }
        EXPECT_EQ(relayed, c.relayed) << c.name;
    }
}

// An answer to the MTA's challenge belongs to the connection that made it:
// when that connection is gone, the exchange ends with a temporary failure
// and the answer, a credential, never reaches a new connection as a
// command. The session goes on with a new connection.
TEST_F(SMTPChannelTest, AnAuthExchangeWhoseMTAConnectionBreaksEndsWithATemporaryFailure)
{
    constexpr const char* kAuthBroken = "454 4.7.0 Temporary authentication failure";
    struct Case {
        const char* name;
        std::function<void(FakeSMTPServer&)> mta;
        std::vector<Step> steps;  // up to the answer that finds no connection
        const char* answer;       // never a line of a later connection
    };
    const Case cases[] = {
        {"PLAIN, closed after its challenge",
         [](FakeSMTPServer& mta) { mta.SetNextReply("AUTH", "334 Z28gb24=", true); },
         {{"AUTH PLAIN", "334 Z28gb24="}, {"AHVzZXIAcGFzcw==", kAuthBroken}},
         "AHVzZXIAcGFzcw=="},
        {"LOGIN, closed after the password's challenge",
         [](FakeSMTPServer& mta) { mta.SetNextReply("DXNLCG==", "334 UGFzc3dvcmQ6", true); },
         {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"dXNlcg==", "334 UGFzc3dvcmQ6"}, {"cGFzcw==", kAuthBroken}},
         "cGFzcw=="},
        // The client ignores the 454 and sends the password it had ready.
        {"LOGIN, closed after the user name's challenge, the password sent anyway",
         [](FakeSMTPServer& mta) { mta.SetNextReply("AUTH", "334 VXNlcm5hbWU6", true); },
         {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"dXNlcg==", kAuthBroken}, {"cGFzcw==", kUnrecognized}},
         "cGFzcw=="},
        {"PLAIN, 421 to the answer",
         [](FakeSMTPServer& mta) { mta.SetLineReply("AHVzZXIAcGFzcw==", "421 4.3.2 Shutting down"); },
         {{"AUTH PLAIN", "334 Z28gb24="}, {"AHVzZXIAcGFzcw==", kAuthBroken}},
         "AHVzZXIAcGFzcw=="},
    };
    for (const Case& c : cases) {
        FakeSMTPServer mta;
        // A new connection would take the answer, were it sent there.
        mta.SetLineReply("AUTH PLAIN", "334 Z28gb24=");
        mta.SetLineReply("AUTH LOGIN", "334 VXNlcm5hbWU6");
        mta.SetReply("DXNLCG==", "334 UGFzc3dvcmQ6");
        c.mta(mta);
        UseMTA(mta);
        auto client = Greeted();
        EXPECT_EQ(client->Command("EHLO c"), kFilteredEhlo) << c.name;
        RunSteps(*client, c.steps, c.name);
        RunSteps(*client, {{"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"}, {"QUIT", "221 bye"}}, c.name);
        EXPECT_TRUE(client->WaitClosed()) << c.name;
        ASSERT_TRUE(mta.WaitForIdle()) << c.name;
        const auto connections = mta.ConnectionLines();
        ASSERT_EQ(connections.size(), 2u) << c.name;
        EXPECT_THAT(connections[1], ElementsAre("EHLO c", "MAIL FROM:<s@outside.example>", "QUIT")) << c.name;
        for (const std::string& line : Log()) {
            EXPECT_THAT(line, testing::Not(HasSubstr(c.answer))) << c.name;
        }
    }
}

// A new MTA connection is given the accepted AUTH exchange only as an
// exchange: each answer after the MTA's 334, the whole ended by its 235.
// Anything else is a refused login, logged as such, and the connection
// takes nothing more of the session.
TEST_F(SMTPChannelTest, AReplayedLoginNeedsAChallengeBeforeEachAnswerAndA235)
{
    constexpr const char* kUser = "334 VXNlcm5hbWU6";
    constexpr const char* kPassword = "334 UGFzc3dvcmQ6";
    constexpr const char* kAccepted = "235 2.7.0 Authentication successful";
    constexpr const char* kOk = "250 2.0.0 Ok";
    struct Case {
        const char* name;
        std::array<const char*, 3> replayReplies;  // to AUTH LOGIN, the user, the password
        bool loggedIn;
    };
    const Case cases[] = {
        {"challenged and accepted", {kUser, kPassword, kAccepted}, true},
        {"refused at once", {"535 5.7.8 Error: authentication failed", kPassword, kAccepted}, false},
        {"no challenge before the password", {kUser, kOk, kAccepted}, false},
        {"no 235 at the end", {kUser, kPassword, kOk}, false},
        {"refused at the end", {kUser, kPassword, "535 5.7.8 Error: authentication failed"}, false},
    };
    const std::array<const char*, 3> answers = {"AUTH LOGIN", "dXNlcg==", "cGFzcw=="};
    for (const Case& c : cases) {
        FakeSMTPServer mta;
        const std::array<const char*, 3> live = {kUser, kPassword, kAccepted};
        for (size_t index = 0; index < answers.size(); ++index) {
            mta.SetLineReply(answers[index], live[index]);
        }
        UseMTA(mta);
        auto client = Greeted(kOutside);
        RunSteps(*client,
                 {{"EHLO c", kFilteredEhlo}, {answers[0], kUser}, {answers[1], kPassword}, {answers[2], kAccepted}},
                 c.name);
        // The MTA ends this connection at the next command: a new one takes it.
        for (size_t index = 0; index < answers.size(); ++index) {
            mta.SetLineReply(answers[index], c.replayReplies[index]);
        }
        mta.SetNextReply("MAIL", "421 4.3.2 Going away", true);
        const size_t logged = Log().size();
        EXPECT_EQ(client->Command("MAIL FROM:<s@outside.example>"), c.loggedIn ? "250 2.1.0 Ok" : kMTALost) << c.name;
        EXPECT_EQ(client->Command("QUIT"), "221 bye") << c.name;
        EXPECT_TRUE(client->WaitClosed()) << c.name;
        ASSERT_TRUE(mta.WaitForIdle()) << c.name;
        const auto connections = mta.ConnectionLines();
        ASSERT_GE(connections.size(), 2u) << c.name;
        EXPECT_EQ(std::count(connections[1].begin(), connections[1].end(), "MAIL FROM:<s@outside.example>"),
                  c.loggedIn ? 1 : 0)
            << c.name;
        const std::vector<std::string> log = Log();
        const auto refusals = std::count_if(log.begin() + static_cast<std::ptrdiff_t>(std::min(logged, log.size())),
                                            log.end(), [](const std::string& line) {
                                                return line.find("SMTPReplay::ReplayHandshake - AUTH failed") !=
                                                       std::string::npos;
                                            });
        EXPECT_EQ(refusals, c.loggedIn ? 0 : 1) << c.name;
    }
}

// A 235 logs the client in only as the end of an AUTH exchange: an MTA that
// answers another command with it makes no login to replay and opens no
// relay.
TEST_F(SMTPChannelTest, OnlyA235ThatEndsAnAuthExchangeLogsTheClientIn)
{
    m_mta.SetReply("NOOP", "235 2.0.0 Ok");
    auto client = Greeted(kOutside);
    RunSteps(*client,
             {{"EHLO c", kFilteredEhlo},
              {"NOOP", "235 2.0.0 Ok"},
              {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<r@elsewhere.example>", kRelayRefused},
              {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
              {"DATA", kLocalData},
              {nullptr, kProbeReply}},
             "235 to NOOP");
    const std::optional<ProbeResult> result = m_probe.WaitForResult(0);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->authenticated);
    EXPECT_TRUE(result->record.login.empty());
}

// Every session the gateway ends hears why before the close: the MTA's 421
// to the greeting is the client's too; after a 451 that ends the session
// the next line gets "421" (QUIT its "221"); at the failure limit a line of
// any length gets the 421, never a "500" that would start the ending
// time-out again. A line sent with the one before it is read as the next:
// no test waits on the gateway's short read after a refusal.
TEST_F(SMTPChannelTest, EveryEndedSessionIsToldWhy)
{
    const std::string overLong = "NOOP " + std::string(600, 'x');
    struct Case {
        const char* name;
        std::function<void(FakeSMTPServer&)> mta;
        std::vector<Step> steps;  // after the greeting; the close follows
    };
    const Case cases[] = {
        {"the MTA's 421 to EHLO",
         [](FakeSMTPServer& mta) { mta.SetNextReply("EHLO", "421 4.3.2 fake.test closing", false); },
         {{"EHLO c", "421 4.3.2 fake.test closing"}}},
        {"the MTA's 421 to HELO",
         [](FakeSMTPServer& mta) { mta.SetNextReply("HELO", "421 4.3.2 fake.test closing", true); },
         {{"HELO c", "421 4.3.2 fake.test closing"}}},
        {"the MTA lost at EHLO, then a command",
         [](FakeSMTPServer& mta) { mta.SetNextReply("EHLO", "", true); },
         {{"EHLO c\r\nNOOP", kMTAFailed}, {nullptr, kClosing}}},
        {"the MTA lost at EHLO, then QUIT",
         [](FakeSMTPServer& mta) { mta.SetNextReply("EHLO", "", true); },
         {{"EHLO c\r\nQUIT", kMTAFailed}, {nullptr, "221 bye"}}},
        {"an over-long line at the failure limit",
         [](FakeSMTPServer&) {},
         {{"EHLO c", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<a@elsewhere.example>", kRelayRefused},
          {"RCPT TO:<b@elsewhere.example>", kRelayRefused},
          {"RCPT TO:<c@elsewhere.example>", kRelayLimit},
          {overLong.c_str(), kClosing}}},
    };
    for (const Case& c : cases) {
        FakeSMTPServer mta;
        c.mta(mta);
        UseMTA(mta);
        auto client = Greeted(kOutside);
        RunSteps(*client, c.steps, c.name);
        EXPECT_EQ(client->ReadReply(), kClosed) << c.name;
        EXPECT_TRUE(WaitForNoSession()) << c.name;
    }
}

// The command alone is deferred, and the client that leaves hears the
// gateway's goodbye. An MTA that hangs on the command is not given it again:
// it may still act on it. One that answers as if the connection were lost
// (an empty line) is: a new connection is tried first, mute as well.
TEST_F(SMTPChannelTest, AnMTAThatFailsHalfWayGivesTheClientATemporaryFailureForThatCommand)
{
    // The MTA hangs on MAIL: its reply comes only after the session's MTA
    // time-out, however fast or slow the exchanges before it ran. The
    // time-out is run out, so it is no guard's length.
    Config::Set("mta_timeout", "5000");
    m_mta.HoldReplies("MAIL");
    auto hung = Greeted();
    EXPECT_EQ(hung->Command("EHLO c"), kFilteredEhlo);
    EXPECT_EQ(hung->Command("MAIL FROM:<s@outside.example>"), kMTALost);
    EXPECT_EQ(hung->Command("QUIT"), "221 bye");
    EXPECT_TRUE(hung->WaitClosed());
    m_mta.ReleaseReplies();
    EXPECT_EQ(m_mta.ConnectionCount(), 1);

    m_mta.SetReply("MAIL", "");  // answers nothing: the line end only
    auto mute = Greeted();
    EXPECT_EQ(mute->Command("EHLO c"), kFilteredEhlo);
    EXPECT_EQ(mute->Command("MAIL FROM:<s@outside.example>"), kMTALost);
    EXPECT_EQ(mute->Command("QUIT"), "221 bye");
    EXPECT_TRUE(mute->WaitClosed());
    EXPECT_EQ(m_mta.ConnectionCount(), 3);
}

TEST_F(SMTPChannelTest, TheMTAsGreetingDecidesWhetherTheSessionStarts)
{
    struct Case {
        const char* name;
        const char* greeting;  // nullptr: the MTA is down
        int delayMs;
        const char* reply;
    };
    const Case cases[] = {
        {"greets", "220 fake.test ESMTP", 0, "220 fake.test Brevanta Enterprise Server (ZARN) version "},
        {"greets in several lines", "220-fake.test ESMTP\r\n220-more\r\n220-more\r\n220-more\r\n220 last", 0,
         "220 fake.test Brevanta Enterprise Server (ZARN) version "},
        {"refuses", "554 5.3.2 no service", 0, "451 smtp server (KD), please try again later"},
        {"too slow", "220 fake.test ESMTP", 2000, "451 smtp server (KD), please try again later"},
        {"down", nullptr, 0, "451 smtp server (KD), please try again later"},
    };
    for (const Case& c : cases) {
        // Only the slow greeting runs into the time-out; the others must not race it.
        Config::Set("mta_timeout", c.delayMs > 0 ? "500" : std::to_string(testsupport::kHangGuardMs));
        FakeSMTPServer mta;
        mta.SetGreeting(c.greeting == nullptr ? "" : c.greeting);
        mta.SetReplyDelay(c.delayMs);
        mta.SetDown(c.greeting == nullptr);
        UseMTA(mta);
        auto client = Connect();
        EXPECT_THAT(client->ReadReply(), testing::StartsWith(c.reply)) << c.name;
        if (c.reply[0] == '4') {
            EXPECT_TRUE(client->WaitClosed()) << c.name;
        } else {
            // Every greeting line was read: the next reply is EHLO's own.
            EXPECT_EQ(client->Command("EHLO c"), kFilteredEhlo) << c.name;
        }
    }
}

TEST_F(SMTPChannelTest, TheMTAsOwnGreetingCanBePassedOn)
{
    Config::Set("use_mta_connection_message", "1");
    m_mta.SetGreeting("220-fake.test ESMTP\r\n220 ready");
    auto client = Connect();
    EXPECT_EQ(client->ReadReply(), "220-fake.test ESMTP\n220 ready (KD)");
    EXPECT_EQ(client->Command("EHLO c"), kFilteredEhlo);
}

TEST_F(SMTPChannelTest, PacketDumpOnlyForTheExactClientAddressAndAFile)
{
    struct Case {
        const char* snifferIp;
        bool withFile;
        bool dumped;
    };
    const Case cases[] = {
        {"127.0.0.1", true, true},
        {"127.0.0", true, false},
        {"0.0.0.0", true, false},
        {"127.0.0.1", false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string dump = m_database.Dir().File("dump" + std::to_string(index++) + ".txt");
        Config::Set("sniffer_ip", c.snifferIp);
        Config::Set("sniffer_file", c.withFile ? dump : "");
        auto client = Greeted();
        EXPECT_EQ(client->Command("EHLO c"), kFilteredEhlo);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_EQ(std::filesystem::exists(dump), c.dumped) << c.snifferIp << " file " << c.withFile;
    }
}

TEST_F(SMTPChannelTest, WithoutReplayDataIsRelayedAndEveryAuthMechanismOffered)
{
    Config::Set("use_replay", "0");
    m_mta.SetReply("EHLO", "250-fake.test\r\n250-AUTH PLAIN CRAM-MD5\r\n250 8BITMIME");
    auto client = Greeted();
    RunSteps(*client,
             {{"EHLO c", "250-fake.test\n250-AUTH PLAIN CRAM-MD5\n250 8BITMIME"},
              {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
              {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
              {"DATA", "354 End data with <CR><LF>.<CR><LF>"},
              {nullptr, kProbeReply}},
             "no replay");
    EXPECT_TRUE(m_mta.WaitForLines(4));
    EXPECT_THAT(m_mta.Lines(),
                ElementsAre("EHLO c", "MAIL FROM:<s@outside.example>", "RCPT TO:<r@local.example>", "DATA"));
}

// A mail past the size limit is read to its end of data and refused then,
// as a reply to the whole mail; nothing of it reaches the MTA, it leaves an
// error row naming the client, and the session takes the client's next mail.
TEST_F(SMTPChannelTest, AMailPastTheSizeLimitIsRefusedAtItsEndAndTheSessionGoesOn)
{
    constexpr const char* kTooBig = "552 5.3.4 Message size exceeds fixed maximum message size";
    constexpr const char* kSecondMail = "MAIL FROM:<second@outside.example>";
    const std::string bodyLine(100, 'b');
    struct Case {
        const char* name;
        const char* useReplay;
        const char* keepTime;
        bool headerOnly;  // the limit passed in the header, no empty line yet
        const char* ehlo;
        const char* dataReply;
        std::vector<std::string> mtaLines;
    };
    const std::vector<std::string> firstEnvelope = {"EHLO c", "MAIL FROM:<big@outside.example>",
                                                    "RCPT TO:<r@local.example>"};
    const auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> lines = firstEnvelope;
        lines.insert(lines.end(), tail.begin(), tail.end());
        return lines;
    };
    // Without the replay every mechanism is offered.
    constexpr const char* kEveryMechanism = "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN CRAM-MD5\n"
                                            "250-8BITMIME\n250 HELP";
    const Case cases[] = {
        {"the kept connection is reset", "1", "600000", false, kFilteredEhlo, kLocalData,
         with({"RSET", kSecondMail, "RCPT TO:<r@local.example>", "QUIT"})},
        {"no kept connection: a new one takes the next mail", "1", "0", false, kFilteredEhlo, kLocalData,
         with({"QUIT", "EHLO c", kSecondMail, "RCPT TO:<r@local.example>", "QUIT"})},
        {"replay off: the MTA's DATA ends without its end of data", "0", "0", false, kEveryMechanism,
         "354 End data with <CR><LF>.<CR><LF>",
         with({"DATA", "EHLO c", kSecondMail, "RCPT TO:<r@local.example>", "DATA"})},
        {"the limit passed in the header", "1", "0", true, kFilteredEhlo, kLocalData,
         with({"QUIT", "EHLO c", kSecondMail, "RCPT TO:<r@local.example>", "QUIT"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::Set("use_replay", c.useReplay);
        Config::Set("replay_keep_time", c.keepTime);
        FakeSMTPServer mta;
        UseMTA(mta);
        const size_t probes = m_probe.Count();
        const size_t rowsBefore = TrackRows().size();
        auto client = Connect("127.0.0.1", true);
        client->ReadReply();
        RunSteps(*client,
                 {{"EHLO c", c.ehlo},
                  {"MAIL FROM:<big@outside.example>", "250 2.1.0 Ok"},
                  {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
                  {"DATA", c.dataReply}},
                 c.name);
        client->Send("Subject: a big mail");
        if (!c.headerOnly) {
            client->Send("");
        }
        // Twice the limit, and lines after it that read as commands.
        for (size_t sent = 0; sent < 2 * SmallMailChannel::kLimit; sent += bodyLine.size()) {
            client->Send(c.headerOnly ? "X-Filler: " + bodyLine : bodyLine);
        }
        client->Send("QUIT");
        client->Send("RSET");
        EXPECT_EQ(client->Command("."), kTooBig);
        RunSteps(*client,
                 {{kSecondMail, "250 2.1.0 Ok"},
                  {"RCPT TO:<r@local.example>", "250 2.1.5 Ok"},
                  {"DATA", c.dataReply},
                  {nullptr, kProbeReply}},
                 c.name);
        const std::optional<ProbeResult> probe = m_probe.WaitForResult(probes);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->sender, "<second@outside.example>");
        client->Close();
        ASSERT_TRUE(mta.WaitForIdle());
        EXPECT_EQ(mta.Lines(), c.mtaLines);
        EXPECT_THAT(mta.Mails(), testing::IsEmpty());
        const std::vector<std::string> rows = TrackRows();
        ASSERT_EQ(rows.size(), rowsBefore + 1);
        // It names the client as the row of a judged mail would.
        EXPECT_EQ(rows.back(), std::string("3|Local IP: IP(127.0.0.1): ") + kTooBig);
        EXPECT_TRUE(WaitForNoSession());
    }
}

TEST_F(SMTPChannelTest, ChannelsCountWhileTheyLiveAndTheLimitComesFromTheFirstSession)
{
    EXPECT_EQ(SMTPChannel::GetChannelLimit(), SMTPChannel::kInitialChannelLimit);
    Config::Set("max_smtp_channel", "2");
    const int before = SMTPChannel::GetLiveChannelCount();
    {
        SMTPChannel waiting;
        EXPECT_EQ(SMTPChannel::GetLiveChannelCount(), before + 1);
        EXPECT_FALSE(SMTPChannel::IsMaxChannel());
    }
    EXPECT_EQ(SMTPChannel::GetLiveChannelCount(), before);

    auto client = Greeted();
    EXPECT_EQ(SMTPChannel::GetChannelLimit(), 2);
    EXPECT_EQ(SMTPChannel::GetServingSessionCount(), 1);
    SMTPChannel second;
    EXPECT_TRUE(SMTPChannel::IsMaxChannel());
    EXPECT_EQ(client->Command("QUIT"), "221 bye");
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(WaitForNoSession());
}

}  // namespace
