// The SMTP proxy of the real zarn program, end to end: SMTP clients on
// 127.0.0.1 talk to the program, which relays to a fake MTA. The database is
// made before the start so the program listens on a free port and relays
// to the fake MTA; the settings file holds the tuning values.

#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/DomainTable.h"
#include "framework/Logger.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/LogMessages.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ZarnProcess.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::SMTPTestClient;

constexpr auto kStartLimit = testsupport::kHangGuard;
constexpr auto kStopLimit = 2 * testsupport::kHangGuard;
constexpr const char* kGreeting = "220 fake.test Brevanta Enterprise Server (ZARN) version 3.0.0.21 {W}";
constexpr const char* kFilteredEhlo =
    "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN\n250-8BITMIME\n250 HELP";
constexpr const char* kMTADown = "451 smtp server (KD), please try again later";
constexpr const char* kRelayRefused = "550 5.7.1 Relay not allowed";
constexpr const char* kRelayLimit = "550 5.7.1 Relay not allowed, multiple failures, bye...";
constexpr const char* kProxyBadRecipient = "501 5.1.3 Bad recipient address syntax";
constexpr const char* kProxyClosing = "421 4.7.0 closing connection";
constexpr const char* kLocalData = "354 Enter mail, end with \".\" on a line by itself";
constexpr const char* kCongestion = "Debug: ListenTCPSocketThread::RunPass - Managing congestion";
constexpr const char* kListenerWaited = "DebugThread: SMTPListener::WaitForFreeChannel - End";
constexpr const char* kHandedToParkedThread = "Debug: SMTPChannel::Create - add to queue";
// Documentation addresses: the program judges the client as if it came from
// here; no packet ever goes there.
constexpr const char* kOutsideClientSetting = "test_client_ip=203.0.113.7\n";

struct Step {
    const char* send;  // nullptr: only read
    const char* reply;
};

class SMTPProxyTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(DatabaseFolder());
        std::filesystem::create_directory(LogFolder());
        std::filesystem::create_directory(m_dir.File("seed-log/"));
    }

    void TearDown() override
    {
        if (m_process) {
            EXPECT_EQ(Stop(), 0) << m_process->StandardError();
        }
    }

    std::string DatabaseFolder() const { return m_dir.File("db/"); }
    std::string LogFolder() const { return m_dir.File("log/"); }

    // The database as an administrator would have set it up: the proxy on
    // loopback, the MTA at the fake one, one local domain. The settings file
    // lets the proxy take any free port.
    void SeedDatabase()
    {
        fwk::Logger::SetSettings(m_dir.File("seed-log/"), 3, false, false);
        ASSERT_TRUE(DatabaseManager::Create(DatabaseFolder() + DatabaseManager::kFileName));
        ConfigureTable settings;
        ASSERT_TRUE(settings.Update("proxy_hostname", "127.0.0.1"));
        ASSERT_TRUE(settings.Update("mta_hostname", "127.0.0.1"));
        ASSERT_TRUE(settings.Update("mta_port", m_mta.PortText()));
        ASSERT_TRUE(settings.Update("logging_level", m_loggingLevel));
        DomainTable().New("local.test");
        DatabaseManager().Close();
        fwk::Logger::SetSettings("", 1, true, true);
    }

    void StartProxy(const std::string& settings = "")
    {
        SeedDatabase();
        const std::string settingsFile = m_dir.File("zarn.conf");
        testsupport::WriteFile(settingsFile, "logging=" + LogFolder() + "\nlog_level=1\ndatabase_location=" +
                                                 DatabaseFolder() +
                                                 "\nmaxProcessThreads=0\ntest_proxy_port=0\ntest_web_port=0\n" +
                                                 testsupport::kTestSettings + settings);
        m_process = std::make_unique<testsupport::ZarnProcess>(settingsFile, std::vector<std::string>{"/console"});
        ASSERT_TRUE(testsupport::WaitForLogMessage(LogFolder(), "Info: Started MTA proxy....", kStartLimit))
            << m_process->StandardError() << "exit status " << m_process->WaitForExit(0ms).value_or(-2) << ", signal "
            << m_process->EndingSignal() << ", log:\n"
            << testing::PrintToString(Messages());
        m_proxyPort = AnnouncedProxyPort();
        ASSERT_NE(m_proxyPort, 0) << m_process->StandardOutput();
    }

    // The port the proxy bound, from the line the program writes once it
    // started; 0 when none came within the start limit.
    uint16_t AnnouncedProxyPort() const
    {
        const std::string announce = "zarn: taking mail on 127.0.0.1:";
        const auto limit = std::chrono::steady_clock::now() + kStartLimit;
        while (std::chrono::steady_clock::now() < limit) {
            const std::string output = m_process->StandardOutput();
            const size_t start = output.find(announce);
            if (start != std::string::npos && output.find(',', start) != std::string::npos) {
                return static_cast<uint16_t>(std::stoi(output.substr(start + announce.size())));
            }
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    int Stop()
    {
        m_process->CloseInput();
        const int status = m_process->WaitForExit(kStopLimit).value_or(-2);
        m_process.reset();
        return status;
    }

    std::unique_ptr<SMTPTestClient> Client() const
    {
        return std::make_unique<SMTPTestClient>(m_proxyPort);
    }

    std::unique_ptr<SMTPTestClient> Greeted() const
    {
        auto client = Client();
        EXPECT_EQ(client->ReadReply(), kGreeting);
        return client;
    }

    std::vector<std::string> Messages() const { return testsupport::ReadLogMessages(LogFolder()); }

    size_t CountMessages(const std::string& message) const
    {
        const auto messages = Messages();
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
    }

    void ExpectMTANeverSaw(const std::string& text) const
    {
        for (const std::string& line : m_mta.Lines()) {
            EXPECT_THAT(line, Not(HasSubstr(text))) << "the MTA got a line the proxy should have kept back";
        }
    }

    static void Run(SMTPTestClient& client, const std::vector<Step>& steps, const std::string& name)
    {
        for (const Step& step : steps) {
            const std::string reply = step.send == nullptr ? client.ReadReply() : client.Command(step.send);
            EXPECT_EQ(reply, step.reply) << name << ": after " << (step.send ? step.send : "(nothing)");
        }
    }

    std::string m_loggingLevel = "1";  // the database's logging_level
    testsupport::TempDir m_dir;
    testsupport::FakeSMTPServer m_mta;
    uint16_t m_proxyPort = 0;
    std::unique_ptr<testsupport::ZarnProcess> m_process;
};

TEST_F(SMTPProxyTest, TheClientIsGreetedInTheMTAsNameOrToldToComeBack)
{
    StartProxy();
    {
        auto client = Greeted();
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        EXPECT_TRUE(client->WaitClosed());
    }
    // Every client of an outage is told to come back; the outage is logged
    // once when it starts, not once per client, and its end is logged.
    constexpr int kRefusedClients = 5;
    m_mta.SetDown(true);
    for (int index = 0; index < kRefusedClients; ++index) {
        auto client = Client();
        EXPECT_EQ(client->ReadReply(), kMTADown);
        EXPECT_TRUE(client->WaitClosed());
    }
    m_mta.SetDown(false);
    {
        auto client = Greeted();
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
    // The log is written by its own thread: the line may come after the reply.
    const std::string back = "Info: MTAOutage::Answered - the MTA (127.0.0.1:" + m_mta.PortText() +
                             ") answers again after ";
    ASSERT_TRUE(testsupport::WaitForLogMessage(LogFolder(), back, testsupport::kHangGuard));
    std::vector<std::string> errors;
    for (const std::string& message : Messages()) {
        if (message.starts_with("Error:")) {
            errors.push_back(message);
        }
        if (message.starts_with(back)) {
            EXPECT_THAT(message, testing::EndsWith(" - " + std::to_string(kRefusedClients) + " connections refused"));
        }
    }
    ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
    EXPECT_THAT(errors[0], testing::StartsWith("Error: MTAConnection::Connect - SocketException - "
                                               "TCPSocket::Connect - connect to 127.0.0.1:" +
                                               m_mta.PortText()));
}

TEST_F(SMTPProxyTest, ASlowOrRefusingMTAIsTreatedAsDown)
{
    StartProxy("mta_timeout=1000\n");
    m_mta.SetGreeting("554 5.3.2 not now");
    {
        auto client = Client();
        EXPECT_EQ(client->ReadReply(), kMTADown);
        EXPECT_TRUE(client->WaitClosed());
    }
    m_mta.SetGreeting("220 fake.test ESMTP");
    m_mta.SetReplyDelay(3000);
    {
        auto client = Client();
        EXPECT_EQ(client->ReadReply(), kMTADown);
        EXPECT_TRUE(client->WaitClosed());
    }
}

TEST_F(SMTPProxyTest, EhloRepliesLoseTheExtensionsTheProxyCannotPassOn)
{
    StartProxy();
    auto client = Greeted();
    Run(*client, {{"EHLO client.test", kFilteredEhlo}, {"QUIT", "221 bye"}}, "EHLO");
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(m_mta.WaitForIdle());
    EXPECT_EQ(m_mta.Lines(), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
}

// With the replay on, a mechanism goes only when a new MTA connection could
// not be given it again; the line goes only when none is left.
TEST_F(SMTPProxyTest, TheAuthLineLosesOnlyTheMechanismsTheProxyCannotCarry)
{
    StartProxy();
    struct Case {
        const char* offered;
        const char* shown;  // nullptr: no AUTH line
    };
    const Case cases[] = {
        {"250-AUTH PLAIN LOGIN CRAM-MD5", "250-AUTH PLAIN LOGIN"},
        {"250-AUTH GSSAPI PLAIN", "250-AUTH PLAIN"},
        {"250-AUTH LOGIN GSSAPI NTLM DIGEST-MD5", "250-AUTH LOGIN"},
        {"250-auth=cram-md5 login", "250-auth=login"},
        {"250-AUTH PLAIN LOGIN", "250-AUTH PLAIN LOGIN"},
        {"250-AUTH CRAM-MD5 GSSAPI", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        m_mta.SetReply("EHLO", std::string("250-fake.test\r\n") + c.offered + "\r\n250 8BITMIME");
        auto client = Greeted();
        const std::string shown = c.shown ? std::string(c.shown) + "\n" : std::string();
        EXPECT_EQ(client->Command("EHLO client.test"), "250-fake.test\n" + shown + "250 8BITMIME");
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
}

TEST_F(SMTPProxyTest, RepliesToDataQuitRsetAndEmptyLines)
{
    StartProxy();
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    const Script scripts[] = {
        {"DATA is answered here",
         {{"EHLO client.test", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<r@local.test>", "250 2.1.5 Ok"},
          {"DATA", kLocalData}}},
        {"quit in any case", {{"EHLO client.test", kFilteredEhlo}, {"quit", "221 bye"}, {nullptr, "<closed>"}}},
        {"RSET keeps the session",
         {{"EHLO client.test", kFilteredEhlo},
          {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
          {"RSET", "250 2.0.0 Ok"},
          {"MAIL FROM:<t@outside.example>", "250 2.1.0 Ok"},
          {"Quit", "221 bye"}}},
        {"the third empty line is told the session ends; none reaches the MTA",
         {{"EHLO client.test", kFilteredEhlo},
          {"", "500 5.5.2 Syntax error, command unrecognized"},
          {"", "500 5.5.2 Syntax error, command unrecognized"},
          {"", "421 4.7.0 closing connection"},
          {nullptr, "<closed>"}}},
    };
    for (const Script& script : scripts) {
        auto client = Greeted();
        Run(*client, script.steps, script.name);
    }
    EXPECT_THAT(m_mta.Lines(), Not(testing::Contains("DATA"))) << "DATA is never relayed while replaying";
    EXPECT_THAT(m_mta.Lines(), Not(testing::Contains("")));
}

TEST_F(SMTPProxyTest, AnOutsideClientMayNotRelayAndIsDroppedAtTheFailureLimit)
{
    StartProxy(kOutsideClientSetting);
    auto client = Greeted();
    Run(*client,
        {{"EHLO client.test", kFilteredEhlo},
         {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
         {"RCPT TO:<r@local.test>", "250 2.1.5 Ok"},
         {"RCPT TO:<a@elsewhere.example>", kRelayRefused},
         {"RCPT TO:<b@elsewhere.example>", kRelayRefused},
         {"RCPT TO:<c@elsewhere.example>", kRelayLimit},
         {"NOOP", kProxyClosing},
         {nullptr, "<closed>"}},
        "outside client");
    ExpectMTANeverSaw("elsewhere");
    EXPECT_TRUE(testsupport::WaitForLogMessage(
        LogFolder(), "Warning: SMTPChannel::RefuseRelay - " + std::string(kRelayLimit), testsupport::kHangGuard));
}

TEST_F(SMTPProxyTest, EverySpellingOfRcptIsChecked)
{
    StartProxy(kOutsideClientSetting);
    struct Spelling {
        const char* text;
        const char* localReply;
        const char* foreignReply = kRelayRefused;
    };
    const Spelling spellings[] = {
        {"RCPT TO:<%s>", "250 2.1.5 Ok"},
        {"rcpt to:<%s>", "250 2.1.5 Ok"},
        {"RCPT  TO: <%s>", "250 2.1.5 Ok"},
        {"Rcpt To:<%s>", "250 2.1.5 Ok"},
        {"RCPT TO :<%s>", "250 2.1.5 Ok"},
        {"  RCPT TO:<%s>", "250 2.1.5 Ok"},
        {"RCPT\tTO:<%s>", "250 2.1.5 Ok"},
        {"RCPT TO: %s", "250 2.1.5 Ok"},
        {"RCPT TO:<%s> NOTIFY=NEVER", "250 2.1.5 Ok"},
        // Without the colon the argument is no address: refused.
        {"RCPT TO <%s>", kProxyBadRecipient, kProxyBadRecipient},
    };
    for (const auto& [spelling, localReply, foreignReply] : spellings) {
        const auto line = [&](const std::string& address) {
            std::string text = spelling;
            return text.replace(text.find("%s"), 2, address);
        };
        auto client = Greeted();
        Run(*client,
            {{"EHLO client.test", kFilteredEhlo},
             {"MAIL FROM:<s@outside.example>", "250 2.1.0 Ok"},
             {line("x@elsewhere.example").c_str(), foreignReply}},
            spelling);
        EXPECT_EQ(client->Command(line("r@local.test")), localReply) << spelling;
        EXPECT_EQ(client->Command("QUIT"), "221 bye") << spelling;
    }
    ExpectMTANeverSaw("elsewhere");
}

TEST_F(SMTPProxyTest, AtTheChannelLimitNewClientsWaitUntilASessionEnds)
{
    m_loggingLevel = "0";  // each of the listener's waits for a free channel is traced
    // The sessions that hold the channels stay idle as long as the test
    // runs: their read time-out stays at the hang guard.
    StartProxy("max_smtp_channel=2\n");
    auto first = Greeted();
    auto second = Greeted();
    auto third = Client();
    EXPECT_EQ(third->ReadReply(1500), SMTPTestClient::kTimedOut) << "greeted although two sessions are live";
    ASSERT_TRUE(testsupport::WaitForLogMessage(LogFolder(), kCongestion, testsupport::kHangGuard));
    // Several waits later the congestion is still logged only once.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CountMessages(kListenerWaited) >= 3; }));
    EXPECT_EQ(CountMessages(kCongestion), 1u);
    EXPECT_EQ(third->ReadReply(0), SMTPTestClient::kTimedOut) << "greeted although two sessions are live";

    EXPECT_EQ(first->Command("QUIT"), "221 bye");
    EXPECT_EQ(third->ReadReply(), kGreeting);
    EXPECT_EQ(third->Command("QUIT"), "221 bye");
    EXPECT_EQ(second->Command("QUIT"), "221 bye");
}

TEST_F(SMTPProxyTest, ParkedThreadsServeAgainAndShutdownWaitsOnlyForClientsBeingServed)
{
    // The read time-out is the hang guard, longer than any shutdown: only
    // the stop may end the idle session.
    StartProxy("smtp_thread_pool_max=2\n");
    // A thread parks just after it closed its connection; a client quicker
    // than that gets a new thread. Sessions follow one another until a
    // parked thread served one.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangGuard;
    do {
        auto client = Greeted();
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        EXPECT_TRUE(client->WaitClosed());
    } while (CountMessages(kHandedToParkedThread) == 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_NE(CountMessages(kHandedToParkedThread), 0u);

    // One client waiting to send its next command is told at once; it, a
    // parked thread and the channel waiting for the next connection end
    // well within the bounded wait.
    auto idle = Greeted();
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(idle->ReadReply(), "421 4.3.2 Service shutting down");
    EXPECT_TRUE(idle->WaitClosed());
    EXPECT_THAT(Messages(), Not(testing::Contains(HasSubstr("SMTP sessions still running"))));
}

TEST_F(SMTPProxyTest, AnIdleProxyStopsWithoutWaiting)
{
    StartProxy();
    EXPECT_EQ(Stop(), 0);
    EXPECT_THAT(Messages(), Not(testing::Contains(HasSubstr("Waiting for"))));
}

}  // namespace
