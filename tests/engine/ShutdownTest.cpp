// Stopping the real zarn program while clients keep their sessions open and
// send: idle sessions are told "421 4.3.2 Service shutting down", every mail
// that got a 250 is at the MTA and has its tracking row, a session whose
// mail the MTA already has hears the MTA's reply however long the stop
// waited, and the program ends with status 0 and its last log line written.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LogMessages.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowAwayCertificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace {

using testing::Contains;
using testing::IsSubsetOf;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;

constexpr int kSendingClients = 20;
constexpr int kIdleClients = 3;
constexpr int kShutdownReplyTimeoutMs = testsupport::kHangGuardMs;
constexpr size_t kMailsBeforeStop = 60;
constexpr const char* kShuttingDown = "421 4.3.2 Service shutting down";
// Longer than the hang guard a test gives the stop: only the stop can end
// a wait that long.
const std::string kBeyondTheStop = std::to_string(10 * testsupport::kHangGuardMs);

class Accepted {
public:
    void Add(const std::string& subject)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_subjects.insert(subject);
    }
    std::set<std::string> Subjects()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_subjects;
    }

private:
    std::mutex m_lock;
    std::set<std::string> m_subjects;
};

std::string SubjectOf(const std::string& data)
{
    const std::string field = "Subject: ";
    const size_t start = data.find(field);
    if (start == std::string::npos) {
        return {};
    }
    const size_t end = data.find("\r\n", start);
    return data.substr(start + field.size(), end - start - field.size());
}

// Sends mail after mail on one kept session until the program ends it.
// Keeps the subject of every mail the gateway answered with 250.
void SendUntilStopped(const Gateway& gateway, int client, Accepted& accepted, std::string& lastReply)
{
    std::unique_ptr<SMTPTestClient> session = gateway.Client();
    session->ReadReply(kShutdownReplyTimeoutMs);
    lastReply = session->Command("EHLO kept" + std::to_string(client) + ".outside.example", kShutdownReplyTimeoutMs);
    for (int index = 0; lastReply.rfind("250", 0) == 0; ++index) {
        const std::string subject = "kept " + std::to_string(client) + "-" + std::to_string(index);
        lastReply = session->Command("MAIL FROM:<c" + std::to_string(client) + "@white.example>", kShutdownReplyTimeoutMs);
        if (lastReply.rfind("250", 0) != 0) {
            return;
        }
        lastReply = session->Command("RCPT TO:<rcpt@local.test>", kShutdownReplyTimeoutMs);
        if (lastReply.rfind("250", 0) != 0) {
            return;
        }
        lastReply = session->Command("DATA", kShutdownReplyTimeoutMs);
        if (lastReply.rfind("354", 0) != 0) {
            return;
        }
        session->Send("From: c" + std::to_string(client) + "@white.example");
        session->Send("Subject: " + subject);
        session->Send("");
        for (int line = 0; line < 200; ++line) {
            session->Send("Line " + std::to_string(line) + " of a mail sent while the gateway is asked to stop.");
        }
        lastReply = session->Command(".", kShutdownReplyTimeoutMs);
        if (lastReply.rfind("250", 0) == 0) {
            accepted.Add(subject);
        }
    }
}

TEST(ShutdownTest, StoppingWhileKeptSessionsSendLosesNoAcceptedMail)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\nmax_smtp_channel=40\n";
    setup.database = {{"logging_level", "2"}};
    setup.whiteListed = {"*@white.example"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();

    std::vector<std::unique_ptr<SMTPTestClient>> idle;
    for (int client = 0; client < kIdleClients; ++client) {
        idle.push_back(gateway.Client());
        idle.back()->ReadReply(kShutdownReplyTimeoutMs);
        ASSERT_EQ(idle.back()->Command("EHLO idle.outside.example", kShutdownReplyTimeoutMs).substr(0, 3), "250");
    }

    Accepted accepted;
    std::vector<std::string> lastReplies(kSendingClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kSendingClients; ++client) {
        clients.emplace_back([&, client] { SendUntilStopped(gateway, client, accepted, lastReplies[client]); });
    }
    while (mta.Mails().size() < kMailsBeforeStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    for (std::thread& thread : clients) {
        thread.join();
    }

    for (const std::unique_ptr<SMTPTestClient>& client : idle) {
        EXPECT_EQ(client->ReadReply(kShutdownReplyTimeoutMs), kShuttingDown);
    }
    // A sending session ends on a 421 between mails, or loses its connection
    // in the middle of one, never with a 250 it did not get.
    for (const std::string& reply : lastReplies) {
        EXPECT_TRUE(reply == kShuttingDown || reply == SMTPTestClient::kClosed) << reply;
    }

    std::set<std::string> atMTA;
    for (const std::string& data : mta.Mails()) {
        atMTA.insert(SubjectOf(data));
    }
    std::set<std::string> tracked;
    for (const std::string& subject : gateway.Query("select email_subject from track where status_id = 0;")) {
        tracked.insert(subject);
    }
    const std::set<std::string> got250 = accepted.Subjects();
    EXPECT_GE(got250.size(), kMailsBeforeStop);
    EXPECT_THAT(got250, IsSubsetOf(atMTA));
    EXPECT_THAT(got250, IsSubsetOf(tracked));
    EXPECT_THAT(gateway.LogMessages(), Contains("Info: Ending ZARN...."));
}

// A client that stops in the middle of its mail holds the stop up only for
// the bounded wait; then its session is cut without a reply, and the MTA
// never gets the half mail.
TEST(ShutdownTest, AMailLeftHalfSentIsCutWithoutAReplyAfterTheBoundedWait)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\nsmtp_shutdown_wait=1000\n";
    setup.whiteListed = {"*@white.example"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    std::unique_ptr<SMTPTestClient> stalled = gateway.Client();
    stalled->ReadReply();
    stalled->Command("EHLO stalled.outside.example");
    stalled->Command("MAIL FROM:<stalled@white.example>");
    stalled->Command("RCPT TO:<rcpt@local.test>");
    ASSERT_EQ(stalled->Command("DATA").substr(0, 3), "354");
    stalled->Send("Subject: never finished");
    stalled->Send("");
    stalled->Send("The client goes quiet here.");

    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    EXPECT_EQ(stalled->ReadReply(kShutdownReplyTimeoutMs), SMTPTestClient::kClosed);
    EXPECT_TRUE(mta.Mails().empty());
    EXPECT_THAT(gateway.LogMessages(), Contains(testing::HasSubstr("SMTP sessions still running after 1000 ms")));
    EXPECT_THAT(gateway.LogMessages(), Contains("Info: Ending ZARN...."));
}

// The MTA has the mail's end of data and holds its reply while the program
// is stopped (the end of its input, as Ctrl-D on its console; SIGTERM in
// service mode takes the same way): the bounded wait passes, yet the
// session keeps its client, and once the MTA answers, the client hears the
// 250 and then the stop's 421. The MTA holds one copy, and the client has
// no reason to send it again.
TEST(ShutdownTest, AStopLetsTheMTAsReplyToAMailItHoldsReachTheClient)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    // The MTA time-out is a hang guard: the reply comes when the test says.
    setup.settings = "test_client_ip=203.0.113.7\nsmtp_shutdown_wait=100\nmta_timeout=600000\n"
                     "client_read_timeout=600000\n";
    setup.whiteListed = {"*@white.example"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    std::unique_ptr<SMTPTestClient> client = gateway.Client();
    client->ReadReply();
    client->Command("EHLO late.outside.example");
    client->Command("MAIL FROM:<late@white.example>");
    client->Command("RCPT TO:<rcpt@local.test>");
    ASSERT_EQ(client->Command("DATA").substr(0, 3), "354");
    client->Send("Subject: answered late");
    client->Send("");
    client->Send("The MTA takes its time over this one.");
    mta.HoldReplies(".");
    client->Send(".");
    ASSERT_TRUE(mta.WaitForMails(1, std::chrono::milliseconds(kShutdownReplyTimeoutMs)));

    gateway.CloseInput();
    ASSERT_TRUE(testsupport::WaitForLogMessage(gateway.LogFolder(),
                                               "1 SMTP sessions wait for the MTA's reply to their mail",
                                               std::chrono::milliseconds(kShutdownReplyTimeoutMs)));
    mta.ReleaseReplies();
    EXPECT_EQ(client->ReadReply(kShutdownReplyTimeoutMs), "250 2.0.0 Ok: queued");
    EXPECT_EQ(client->ReadReply(kShutdownReplyTimeoutMs), kShuttingDown);
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    EXPECT_EQ(mta.Mails().size(), 1u);
    EXPECT_THAT(gateway.Query("select status_id, email_subject from track;"), testing::ElementsAre("0|answered late"));
}

// Whatever each session waited for when the program was stopped, its MTA
// connection ends with QUIT: the MTA sees an orderly end, never a lost
// connection.
TEST(ShutdownTest, StoppingEndsEveryMTAConnectionWithQuit)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.whiteListed = {"*@white.example"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();

    std::vector<std::unique_ptr<SMTPTestClient>> clients;
    const auto session = [&](const std::vector<std::string>& lines) {
        clients.push_back(gateway.Client());
        clients.back()->ReadReply();
        for (const std::string& line : lines) {
            clients.back()->Command(line);
        }
    };
    session({});
    session({"EHLO greeted.outside.example"});
    session({"EHLO envelope.outside.example", "MAIL FROM:<s@white.example>"});
    session({"EHLO delivered.outside.example", "MAIL FROM:<s@white.example>", "RCPT TO:<rcpt@local.test>", "DATA",
             "Subject: delivered before the stop\r\n\r\nA mail.\r\n."});
    ASSERT_EQ(mta.Mails().size(), 1u);

    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    for (const std::unique_ptr<SMTPTestClient>& client : clients) {
        EXPECT_EQ(client->ReadReply(kShutdownReplyTimeoutMs), kShuttingDown);
    }
    ASSERT_TRUE(mta.WaitForEndedConnections(static_cast<int>(clients.size()), kShutdownReplyTimeoutMs));
    const auto connections = mta.ConnectionLines();
    ASSERT_EQ(connections.size(), clients.size());
    for (const std::vector<std::string>& lines : connections) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "QUIT") << lines.size() << " lines, the first " << lines.front();
    }
}

// Whatever signal or input ends the program while the MTA holds its reply to
// a mail's end of data past the bounded wait, the client hears the MTA's
// 250 before any close, the MTA holds one copy, the row is written, and the
// program ends in order. A stop signal, or the end of a console's input
// (Ctrl-D; a hang-up takes the console away as well), stops it; the signals
// that people and tools send out of habit to a service (SIGHUP to reopen a
// log, SIGUSR1) are logged and change nothing.
TEST(ShutdownTest, EverySignalOrEndOfInputLetsTheMTAsReplyReachTheClientAndEndsInOrder)
{
    constexpr int kEndOfInput = 0;
    struct Case {
        const char* name;
        bool service;
        int signal;  // kEndOfInput: the console's input ends
        bool stops;
    };
    const Case cases[] = {
        {"SIGTERM to a service", true, SIGTERM, true},
        {"end of a console's input", false, kEndOfInput, true},
        {"SIGHUP to a console", false, SIGHUP, true},
        {"SIGHUP to a service", true, SIGHUP, false},
        {"SIGUSR1 to a service", true, SIGUSR1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        // The MTA time-out is a hang guard: the reply comes when the test says.
        setup.settings = "test_client_ip=203.0.113.7\nsmtp_shutdown_wait=100\nmta_timeout=600000\n"
                         "client_read_timeout=600000\n";
        setup.whiteListed = {"*@white.example"};
        setup.service = c.service;
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        std::unique_ptr<SMTPTestClient> client = gateway.Client();
        client->ReadReply();
        client->Command("EHLO late.outside.example");
        client->Command("MAIL FROM:<late@white.example>");
        client->Command("RCPT TO:<rcpt@local.test>");
        ASSERT_EQ(client->Command("DATA").substr(0, 3), "354");
        client->Send("Subject: answered late");
        client->Send("");
        client->Send("The MTA takes its time over this one.");
        mta.HoldReplies(".");
        client->Send(".");
        ASSERT_TRUE(mta.WaitForMails(1, std::chrono::milliseconds(kShutdownReplyTimeoutMs)));

        if (c.signal == kEndOfInput) {
            gateway.CloseInput();
        } else {
            gateway.Signal(c.signal);
        }
        const std::string seen = c.stops ? "1 SMTP sessions wait for the MTA's reply to their mail"
                                         : std::string("(") + (c.signal == SIGHUP ? "SIGHUP" : "SIGUSR1") +
                                               ") from process";
        ASSERT_TRUE(testsupport::WaitForLogMessage(gateway.LogFolder(), seen,
                                                   std::chrono::milliseconds(kShutdownReplyTimeoutMs)));
        mta.ReleaseReplies();
        EXPECT_EQ(client->ReadReply(kShutdownReplyTimeoutMs), "250 2.0.0 Ok: queued");
        EXPECT_EQ(client->Command("NOOP", kShutdownReplyTimeoutMs), c.stops ? kShuttingDown : "250 2.0.0 Ok");
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        EXPECT_EQ(mta.Mails().size(), 1u);
        EXPECT_THAT(gateway.Query("select status_id, email_subject from track;"),
                    testing::ElementsAre("0|answered late"));
        EXPECT_THAT(gateway.LogMessages(), Contains("Info: Ending ZARN...."));
    }
}

// A stop while a mail is replayed to a new MTA connection: every step of
// the replay (EHLO, MAIL, RCPT, DATA, the end of data) is held by the MTA
// and answered only after the stop has cut the other sessions. Together
// the steps may take far longer than one MTA time-out; the stop waits for
// the delivery's last reply all the same, the client hears it, and only
// then is the database closed.
TEST(ShutdownTest, AStopWaitsForEveryStepOfAReplayedDelivery)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    // The MTA time-out is a hang guard: each reply comes when the test says.
    setup.settings = "test_client_ip=203.0.113.7\nsmtp_shutdown_wait=100\nmta_timeout=600000\n"
                     "client_read_timeout=600000\nreplay_keep_time=0\n";
    setup.whiteListed = {"*@white.example"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    std::unique_ptr<SMTPTestClient> client = gateway.Client();
    client->ReadReply();
    client->Command("EHLO replayed.outside.example");
    client->Command("MAIL FROM:<replayed@white.example>");
    client->Command("RCPT TO:<rcpt@local.test>");
    ASSERT_EQ(client->Command("DATA").substr(0, 3), "354");
    const std::vector<std::string> steps = {"EHLO", "MAIL", "RCPT", "DATA", "."};
    for (const std::string& verb : steps) {
        mta.HoldReplies(verb);
    }
    client->Send("Subject: replayed across the stop");
    client->Send("");
    client->Send("Each step of this delivery waits for the test.");
    client->Send(".");
    const auto received = [&mta](const std::string& verb) {
        const auto lines = mta.Lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&verb](const std::string& line) { return line.rfind(verb, 0) == 0; });
    };
    // The live session's EHLO, then the replay's: the delivery is under way.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return received("EHLO") == 2; }));

    gateway.CloseInput();
    ASSERT_TRUE(testsupport::WaitForLogMessage(gateway.LogFolder(),
                                               "1 SMTP sessions wait for the MTA's reply to their mail",
                                               std::chrono::milliseconds(kShutdownReplyTimeoutMs)));
    for (const std::string& verb : steps) {
        SCOPED_TRACE(verb);
        // The live session sent the handshake and the envelope once; its
        // DATA was answered by the gateway.
        const long expected = verb == "DATA" || verb == "." ? 1 : 2;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return received(verb) >= expected; }));
        mta.ReleaseReplies(verb);
    }
    EXPECT_EQ(client->ReadReply(kShutdownReplyTimeoutMs), "250 2.0.0 Ok: queued");
    EXPECT_EQ(client->ReadReply(kShutdownReplyTimeoutMs), kShuttingDown);
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    EXPECT_EQ(mta.Mails().size(), 1u);
    EXPECT_THAT(gateway.Query("select status_id, email_subject from track;"),
                testing::ElementsAre("0|replayed across the stop"));
    EXPECT_THAT(gateway.LogMessages(), testing::Not(Contains(testing::HasSubstr("the database stays open"))));
}

// The site's MTA is there but takes no connection: its backlog is full, so
// a connect waits for the answer to a SYN that never comes, or it lets the
// connection in and never greets. A session waiting so holds no mail: a
// stop answers its client at once with the stop's 421 and leaves the
// connect, and holds nothing against the MTA.
TEST(ShutdownTest, AStopAnswersASessionWhoseMTAConnectHangsAtOnce)
{
    struct Case {
        const char* name;
        bool backlogFull;
    };
    for (const Case& c : {Case{"the MTA's backlog is full", true}, Case{"the MTA never greets", false}}) {
        SCOPED_TRACE(c.name);
        // Nothing is ever accepted from it.
        testsupport::LoopbackListener mta("127.0.0.1", 0, c.backlogFull ? 0 : 16);
        std::vector<testsupport::UniqueFd> fillers;
        std::set<uint16_t> fillerPorts;
        for (int i = 0; c.backlogFull && i < 2; ++i) {
            fillers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(mta.Port());
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(fillers.back().Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            fillerPorts.insert(testsupport::LocalPort(fillers.back().Get()));
        }
        Gateway gateway;
        GatewaySetup setup;
        // Only the stop may end the session's wait for the MTA (its
        // connect's own time-out is longer than the hang guard as well).
        setup.settings = "smtp_shutdown_wait=" + std::to_string(testsupport::kHangGuardMs) + "\nmta_timeout=" +
                         kBeyondTheStop + "\n";
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        std::unique_ptr<SMTPTestClient> client = gateway.Client();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::ConnectionTo(mta.Port(), fillerPorts); }))
            << "the session never connected to the MTA";

        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        EXPECT_EQ(client->ReadReply(kShutdownReplyTimeoutMs), kShuttingDown);
        EXPECT_TRUE(client->WaitClosed(kShutdownReplyTimeoutMs));
        const auto messages = gateway.LogMessages();
        EXPECT_THAT(messages, testing::Not(Contains(testing::HasSubstr("still running"))));
        EXPECT_THAT(messages, testing::Not(Contains(testing::StartsWith("Error:"))));
        EXPECT_THAT(messages, Contains("Info: Ending ZARN...."));
    }
}

// Clients that open a web port and say nothing: two on the HTTPS port that
// never begin their TLS handshake, one on the plain port that never sends
// its request. They hold nothing a stop should wait for: it ends them at
// once and closes the database, and its log, with no SMTP session to count,
// counts none.
TEST(ShutdownTest, AStopEndsSilentWebClientsAtOnceAndClosesTheDatabase)
{
    constexpr const char* kKeyPassword = "stop-key-pass";
    testsupport::TempDir certificates;
    const auto certificate = testsupport::ThrowAwayCertificate::Make(certificates.Path(), {"localhost"},
                                                                     {"127.0.0.1"}, kKeyPassword);
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "use_setup_wizard=0\ncertificate_file=" + certificate.certificateFile + "\nprivate_key_file=" +
                     certificate.keyFile + "\nkey_password=" + kKeyPassword + "\ndh_file=" + certificate.dhFile +
                     "\nweb_port_ssl=0\nweb_handshake_timeout=" + kBeyondTheStop + "\nwebrequest_timeout=" +
                     kBeyondTheStop + "\n";
    setup.pages = true;
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    const uint16_t securePort = gateway.AnnouncedSecurePort();
    ASSERT_NE(securePort, 0) << gateway.StandardOutput();

    std::vector<testsupport::UniqueFd> silent;
    silent.push_back(testsupport::ConnectTo("127.0.0.1", securePort));
    silent.push_back(testsupport::ConnectTo("127.0.0.1", securePort));
    silent.push_back(testsupport::ConnectTo("127.0.0.1", gateway.WebPort()));
    for (const testsupport::UniqueFd& client : silent) {
        ASSERT_TRUE(client.IsValid());
    }
    // Each listener takes its connections in turn: once a later one has
    // been served, the silent ones have their channels.
    testsupport::UniqueFd notTLS = testsupport::ConnectTo("127.0.0.1", securePort);
    ASSERT_TRUE(testsupport::SendText(notTLS.Get(), "GET / HTTP/1.1\r\n\r\n"));
    testsupport::ReceiveUntilClosed(notTLS.Get());
    testsupport::UniqueFd plain = testsupport::ConnectTo("127.0.0.1", gateway.WebPort());
    ASSERT_TRUE(testsupport::SendText(plain.Get(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_THAT(testsupport::ReceiveUntilClosed(plain.Get()), testing::StartsWith("HTTP/1.1 "));

    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    const auto messages = gateway.LogMessages();
    EXPECT_THAT(messages, testing::Not(Contains(testing::HasSubstr("SMTP sessions"))));
    EXPECT_THAT(messages, testing::Not(Contains(testing::HasSubstr("still running"))));
    EXPECT_THAT(messages, Contains("Info: Close database...."));
    EXPECT_THAT(messages, testing::Not(Contains(testing::HasSubstr("the database stays open"))));
    EXPECT_THAT(messages, Contains("Info: Ending ZARN...."));
}

}  // namespace

namespace {

// A stop while a web client has sent only part of its request head and an
// SMTP client waits idle. A head still arriving is no page under way: the
// stop does not wait for it. The mail port is closed and the idle session
// answered before the pages are waited for, so no client connecting during
// the stop is greeted.
TEST(ShutdownTest, AStopAnswersIdleSessionsFirstAndLeavesAHalfSentRequestHead)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    // Only the stop may end the head's wait or the idle session's.
    setup.settings = "use_setup_wizard=0\nwebrequest_timeout=" + kBeyondTheStop + "\nclient_read_timeout=" +
                     kBeyondTheStop + "\n";
    // Debug: the log says when the page has read the request line.
    setup.database = {{"logging_level", "1"}};
    setup.pages = true;
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    std::unique_ptr<SMTPTestClient> idle = gateway.Client();
    idle->ReadReply(kShutdownReplyTimeoutMs);
    ASSERT_EQ(idle->Command("EHLO idle.outside.example", kShutdownReplyTimeoutMs).substr(0, 3), "250");
    const testsupport::UniqueFd page = testsupport::ConnectTo("127.0.0.1", gateway.WebPort());
    ASSERT_TRUE(page.IsValid());
    ASSERT_TRUE(testsupport::SendText(page.Get(), "GET /Main.srv HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    ASSERT_TRUE(testsupport::WaitForLogMessage(gateway.LogFolder(), "WebRequest::WebRequest - start request(",
                                               std::chrono::milliseconds(kShutdownReplyTimeoutMs)));

    gateway.CloseInput();
    EXPECT_EQ(idle->ReadReply(kShutdownReplyTimeoutMs), kShuttingDown);
    SMTPTestClient late(gateway.ProxyPort());
    EXPECT_THAT(late.ReadReply(kShutdownReplyTimeoutMs), testing::Not(testing::StartsWith("220")));
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    EXPECT_EQ(testsupport::ReceiveUntilClosed(page.Get(), kShutdownReplyTimeoutMs), "") << "the head is not answered";

    const auto messages = gateway.LogMessages();
    std::string missing;
    EXPECT_TRUE(testsupport::ContainsInOrder(
        messages, {"Info: Shutdown MTA proxy....", "Info: Shutdown WebManager....", "Info: Ending ZARN...."}, missing))
        << missing;
    EXPECT_THAT(messages, testing::Not(Contains(testing::HasSubstr("still running"))));
}

// A connection whose receive buffer holds little, so that an answer larger
// than what the program's send buffer holds waits for its reader.
testsupport::UniqueFd ConnectWithSmallBuffer(uint16_t port)
{
    testsupport::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    constexpr int kSmallBuffer = 4096;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof(kSmallBuffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        fd.Reset();
    }
    return fd;
}

// The most a connection's send buffer grows to here (tcp_wmem's maximum).
size_t LargestSendBuffer()
{
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    size_t least = 0;
    size_t initial = 0;
    size_t most = 0;
    limits >> least >> initial >> most;
    return std::max<size_t>(most, 4 << 20);
}

// A request whose head has arrived is a page under way: the stop answers
// it for the pages' own wait (10 s), then closes its connection, whether
// its body is still to come, its answer is still being made (a file's
// checksum) or the client does not read it (an answer larger than what the
// connection buffers). The log names the request and what it is doing when
// the stop waits for it and when it closes it, the client finds its
// connection closed, and the stop ends without the client's help: no
// write waits out its own time-out, however slowly a loaded machine reads,
// sums or writes the file.
TEST(ShutdownTest, AStopAnswersAPageUnderWayForTenSecondsThenClosesItsConnection)
{
    // More than the connection buffers, however the system sizes them.
    const size_t largeAnswer = LargestSendBuffer() + (1 << 20);
    struct Case {
        const char* name;
        std::string request;
        // How the log names the request as the stop finds it: the answer
        // may still be made, or be written, when the stop comes.
        const char* named;
    };
    const Case cases[] = {
        {"a body that does not come",
         "POST /Main.srv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 10\r\n\r\n",
         "POST /Main.srv (its body arriving)"},
        {"an answer the client does not read", "GET /large.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "GET /large.txt ("},
    };
    testsupport::TempDir webRoot;
    {
        std::ofstream large(webRoot.File("large.txt"), std::ios::binary);
        large << std::string(largeAnswer, 'x');
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings =
            "use_setup_wizard=0\nwebrequest_timeout=" + kBeyondTheStop + "\nroot_document=" + webRoot.Path() + "\n";
        setup.database = {{"logging_level", "1"}};
        setup.pages = true;
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        testsupport::UniqueFd page = ConnectWithSmallBuffer(gateway.WebPort());
        ASSERT_TRUE(page.IsValid());
        ASSERT_TRUE(testsupport::SendText(page.Get(), c.request));
        ASSERT_TRUE(testsupport::WaitForLogMessage(gateway.LogFolder(), "WebRequest::WebRequest - start request(",
                                                   std::chrono::milliseconds(kShutdownReplyTimeoutMs)));

        gateway.CloseInput();
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        EXPECT_LT(testsupport::ReceiveUntilClosed(page.Get(), kShutdownReplyTimeoutMs).size(), largeAnswer);

        const auto messages = gateway.LogMessages();
        EXPECT_THAT(messages, testing::Not(Contains(testing::HasSubstr("SMTP sessions"))));
        EXPECT_THAT(messages, testing::Not(Contains(testing::HasSubstr("TCPSocketTimeoutException"))));
        const std::vector<std::string> wanted = {
            std::string("Info: Waiting for 1 web connections to end.... - ") + c.named,
            std::string("Warning: Shutdown WebManager - 1 web connections still running after 10000 ms: their "
                        "connections are closed - ") +
                c.named,
            "Info: Ending ZARN...."};
        auto found = messages.begin();
        for (const std::string& line : wanted) {
            found = std::find_if(found, messages.end(), [&line](const std::string& message) {
                return message.rfind(line, 0) == 0;
            });
            EXPECT_NE(found, messages.end()) << "no line, in order, begins with: " << line;
            if (found == messages.end()) {
                break;
            }
            ++found;
        }
    }
}

}  // namespace
