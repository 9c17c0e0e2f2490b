#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/StopSignal.h"
#include "framework/net/IPAddress.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPSocket.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeHostResolver.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::ConnectTo;
using testsupport::LoopbackListener;
using testsupport::SendText;
using testsupport::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kShortMs = 300;
// Every wait for the peer that no case tests: only a hang reaches it.
constexpr int kGuardMs = testsupport::kHangGuardMs;
// A wait that only a fault would see the end of: past the hang guard.
constexpr int kBeyondTheGuardMs = 2 * testsupport::kHangGuardMs;

class TCPSocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        fwk::Logger::SetSettings(m_dir.Path(), 0, true, true);
        m_resolver = std::make_shared<testsupport::FakeHostResolver>();
        Socket::SetHostResolver(m_resolver);
    }

    void TearDown() override
    {
        Socket::SetHostResolver(nullptr);
        TCPSocket::SetChunkSizes(TCPSocket::kDefaultPlainChunkSize, TCPSocket::kDefaultTLSChunkSize);
        fwk::Logger::SetSettings("", 1, true, true);
    }

    std::vector<std::string> LogLines() const { return testsupport::ReadLines(fwk::LogFile::GetFileName()); }

    // A connected pair: the socket under test (connected, non-blocking) and
    // the accepted peer.
    UniqueFd ConnectPair(TCPSocket& socket, LoopbackListener& listener)
    {
        socket.Connect("127.0.0.1", listener.PortText(), true, 0, false);
        UniqueFd peer = listener.Accept();
        EXPECT_TRUE(peer.IsValid());
        return peer;
    }

    testsupport::TempDir m_dir;
    std::shared_ptr<testsupport::FakeHostResolver> m_resolver;
};

std::string AddressText(const ResolvedAddress& address)
{
    return IPToString(address.address.sin_addr.s_addr);
}

// Waits until the handle holds at least size unread bytes (false after a
// hang guard).
bool WaitForUnread(int handle, size_t size)
{
    const auto limit = Clock::now() + testsupport::kHangGuard;
    int unread = 0;
    while (ioctl(handle, FIONREAD, &unread) == 0 && static_cast<size_t>(unread) < size) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return static_cast<size_t>(unread) >= size;
}

// Waits until the peer's reset has reached the handle (false after a hang
// guard).
bool WaitForPeerGone(int handle)
{
    pollfd entry{handle, POLLIN, 0};
    return poll(&entry, 1, testsupport::kHangGuardMs) == 1 && (entry.revents & (POLLERR | POLLHUP | POLLIN)) != 0;
}

int NoDelay(int handle)
{
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
}

}  // namespace

TEST_F(TCPSocketTest, ResolveGivesAddressesAndPort)
{
    m_resolver->Add("mta.test", {"127.0.0.2", "127.0.0.3"});
    struct Case {
        std::string host;
        std::string service;
        bool passive;
        std::vector<std::string> addresses;
        int port;
    };
    const Case cases[] = {
        {"", "25", true, {"0.0.0.0"}, 25},
        {"", "25", false, {"127.0.0.1"}, 25},
        {"192.0.2.7", "0", false, {"192.0.2.7"}, 0},
        {"192.0.2.7", "", true, {"192.0.2.7"}, 0},
        {"10.1.2.3", "smtp", false, {"10.1.2.3"}, 25},
        {"mta.test", "2525", false, {"127.0.0.2", "127.0.0.3"}, 2525},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + ":" + c.service);
        TCPSocket socket(0, 1000);
        const std::vector<ResolvedAddress> resolved = socket.Resolve(c.host, c.service, c.passive);
        std::vector<std::string> texts;
        for (const ResolvedAddress& address : resolved) {
            texts.push_back(AddressText(address));
            EXPECT_EQ(address.socketType, SOCK_STREAM);
            EXPECT_EQ(ntohs(address.address.sin_port), c.port);
        }
        EXPECT_EQ(texts, c.addresses);
        EXPECT_EQ(ntohs(socket.GetPort()), c.port);
    }
    // Only the one host name went to the resolver.
    EXPECT_EQ(m_resolver->Questions(), 1);
}

TEST_F(TCPSocketTest, ResolveRefusesUnknownNamesServicesAndPorts)
{
    const std::pair<std::string, std::string> cases[] = {
        {"unknown.test", "25"},
        {"127.0.0.1", "no-such-service-zarn"},
        {"127.0.0.1", "70000"},
    };
    for (const auto& [host, service] : cases) {
        SCOPED_TRACE(host + ":" + service);
        TCPSocket socket(0, 1000);
        try {
            socket.Resolve(host, service, false);
            ADD_FAILURE() << "no exception";
        } catch (const SocketException& e) {
            EXPECT_THAT(e.what(), StartsWith("Socket::Resolve"));
        }
    }
}

TEST_F(TCPSocketTest, ZeroTimeoutBecomesOneMillisecond)
{
    TCPSocket socket(0, 0);
    socket.CreateSocket(AF_INET, SOCK_STREAM, 0, false);
    socket.SetSocketOptionsReadWrite();
    EXPECT_EQ(socket.GetTimeout(), 1);
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval value{};
        socklen_t length = sizeof(value);
        ASSERT_EQ(getsockopt(socket.GetHandle(), SOL_SOCKET, option, &value, &length), 0);
        // The kernel rounds up to its clock tick.
        EXPECT_EQ(value.tv_sec, 0);
        EXPECT_GT(value.tv_usec, 0);
        EXPECT_LE(value.tv_usec, 10000);
    }
}

TEST_F(TCPSocketTest, ConnectRotatesThroughTheHostList)
{
    std::vector<LoopbackListener> listeners = testsupport::ListenOnOnePort({"127.0.0.2", "127.0.0.3"});
    LoopbackListener& second = listeners[0];
    LoopbackListener& third = listeners[1];
    const std::string port = second.PortText();

    TCPSocket socket(0, kGuardMs);
    const std::vector<std::string> expected = {"127.0.0.3", "127.0.0.2", "127.0.0.3"};
    for (const std::string& host : expected) {
        socket.Connect("127.0.0.2; 127.0.0.3", port, true, 60000, false);
        EXPECT_EQ(socket.GetPeerText(), host);
        LoopbackListener& listener = host == "127.0.0.2" ? second : third;
        EXPECT_TRUE(listener.Accept().IsValid());
        socket.Destroy();
    }
}

TEST_F(TCPSocketTest, ConnectFailsOverToTheNextHost)
{
    LoopbackListener listener("127.0.0.2");
    TCPSocket socket(0, kGuardMs);
    // The rotation tries 127.0.0.5 first, where nothing listens.
    socket.Connect("127.0.0.2;127.0.0.5", listener.PortText(), true, 60000, false);
    EXPECT_EQ(socket.GetPeerText(), "127.0.0.2");
    EXPECT_TRUE(listener.Accept().IsValid());
    EXPECT_THAT(LogLines(),
                Contains(HasSubstr("Debug: TCPSocket::Connect - url(127.0.0.5), TCPSocket::Connect - connect to "
                                   "127.0.0.5:" + listener.PortText() + " failed with code 111: Connection refused")));
}

TEST_F(TCPSocketTest, OneNameStandsForEachOfItsAddresses)
{
    m_resolver->Add("mta.test", {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    const std::vector<LoopbackListener> listeners =
        testsupport::ListenOnOnePort({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    const LoopbackListener& first = listeners.front();

    TCPSocket socket(0, kGuardMs);
    std::vector<std::string> peers;
    for (int i = 0; i < 3; ++i) {
        socket.Connect("mta.test", first.PortText(), true, 60000, false);
        peers.push_back(socket.GetPeerText());
        socket.Destroy();
    }
    EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.3", "127.0.0.4", "127.0.0.2"}));
    EXPECT_EQ(m_resolver->Questions(), 1);  // the list is built once

    socket.ClearHosts();
    socket.Connect("mta.test", first.PortText(), true, 60000, false);
    EXPECT_EQ(m_resolver->Questions(), 2);
}

TEST_F(TCPSocketTest, EmptyHostConnectsToLoopback)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    socket.Connect("", listener.PortText(), true, 60000, false);
    EXPECT_EQ(socket.GetPeerText(), "127.0.0.1");
    EXPECT_TRUE(listener.Accept().IsValid());
}

TEST_F(TCPSocketTest, EveryHostFailingThrowsTheLastError)
{
    LoopbackListener unused("127.0.0.6");
    const std::string port = unused.PortText();  // nothing listens on .5 or .7
    TCPSocket socket(0, kGuardMs);
    try {
        socket.Connect("127.0.0.5;127.0.0.7", port, true, 60000, false);
        FAIL() << "no exception";
    } catch (const SocketException& e) {
        // Said once, with the address and port, and why.
        EXPECT_THAT(e.what(), testing::MatchesRegex("TCPSocket::Connect - connect to 127\\.0\\.0\\.[57]:" + port +
                                                    " failed with code 111: Connection refused"));
        EXPECT_EQ(e.GetErrorCode(), ECONNREFUSED);
    }
    EXPECT_FALSE(socket.HasHandle());
}

TEST_F(TCPSocketTest, ConnectOnAConnectedSocketDoesNothing)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    const int handle = socket.GetHandle();
    socket.Connect("127.0.0.9", "1", true, 60000, false);
    EXPECT_EQ(socket.GetHandle(), handle);
    // Still the first connection, both ways: nothing listens where the
    // second call points.
    ASSERT_TRUE(SendText(peer.Get(), "still\r\n"));
    EXPECT_EQ(socket.ReadLine(testsupport::kHangGuardMs), "still");
    socket.WriteLine("here", testsupport::kHangGuardMs);
    EXPECT_TRUE(WaitForUnread(peer.Get(), std::string("here\r\n").size()));
}

// Connections that fill the queue of a listener that never accepts, so
// that further handshakes get no answer; none when it never filled.
std::vector<UniqueFd> FillListenQueue(const LoopbackListener& listener)
{
    std::vector<UniqueFd> fillers;
    for (int i = 0; i < 8; ++i) {
        TCPSocket probe(0, 200);
        try {
            probe.Connect("127.0.0.1", listener.PortText(), true, 0, false);
            fillers.emplace_back(dup(probe.GetHandle()));
        } catch (const SocketException&) {
            return fillers;
        }
    }
    return {};
}

TEST_F(TCPSocketTest, ConnectGivesUpAfterTheSocketTimeout)
{
    LoopbackListener listener("127.0.0.1", 0, 0);
    const std::vector<UniqueFd> fillers = FillListenQueue(listener);
    ASSERT_FALSE(fillers.empty()) << "the listen queue never filled";

    TCPSocket socket(0, kShortMs);
    const auto start = Clock::now();
    try {
        socket.Connect("127.0.0.1", listener.PortText(), true, kBeyondTheGuardMs, false);
        FAIL() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_EQ(std::string(e.what()), "TCPSocket::Connect - connect to 127.0.0.1:" + listener.PortText() +
                                             " failed with code 110: Connection timed out");
    }
    // The short time-out, not the one given to the call.
    EXPECT_LT(Clock::now() - start, testsupport::kHangGuard);
}

// A stop raises the signal that a socket's waits for its peer watch beside
// the socket: a connect no one answers, a read, the wait for a peer's first
// bytes end at once, whatever their own time-outs; lowered again, it ends
// nothing.
TEST_F(TCPSocketTest, ARaisedStopSignalEndsEveryWaitForThePeer)
{
    LoopbackListener full("127.0.0.1", 0, 0);
    const std::vector<UniqueFd> fillers = FillListenQueue(full);
    ASSERT_FALSE(fillers.empty()) << "the listen queue never filled";
    LoopbackListener open;
    struct Case {
        const char* name;
        bool connected;
        std::function<void(TCPSocket&)> wait;
    };
    const Case cases[] = {
        {"a connect no one answers", false,
         [&full](TCPSocket& socket) { socket.Connect("127.0.0.1", full.PortText(), true, 0, false); }},
        {"a read", true, [](TCPSocket& socket) { socket.ReadLine(kBeyondTheGuardMs); }},
        {"the wait for the peer's first bytes", true, [](TCPSocket& socket) { socket.WaitForPeer(kBeyondTheGuardMs); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCPSocket socket(0, kBeyondTheGuardMs);
        UniqueFd peer;
        if (c.connected) {
            peer = ConnectPair(socket, open);
        }
        fwk::StopSignal stop;
        socket.SetAbandonHandle(stop.Handle());
        // Before the wait or during it: the signal stays raised.
        std::thread raise([&stop] { stop.Raise(); });
        EXPECT_THROW(c.wait(socket), SocketAbandonedException);
        raise.join();
        EXPECT_TRUE(stop.IsRaised());

        if (c.connected) {
            stop.Lower();
            EXPECT_THROW(socket.WaitForPeer(kShortMs), TCPSocketTimeoutException) << "lowered, it ends nothing";
        }
    }
}

TEST_F(TCPSocketTest, StreamsSetNoDelay)
{
    LoopbackListener listener;
    TCPSocket client(0, kGuardMs);
    UniqueFd peer = ConnectPair(client, listener);
    EXPECT_EQ(NoDelay(client.GetHandle()), 1);

    TCPSocket accepted(0, kGuardMs);
    UniqueFd other = ConnectTo("127.0.0.1", listener.Port());
    UniqueFd handle = listener.Accept();
    accepted.Attach(handle.Release(), htonl(INADDR_LOOPBACK), true);
    EXPECT_EQ(NoDelay(accepted.GetHandle()), 1);
    EXPECT_EQ(accepted.GetPeerText(), "127.0.0.1");
}

TEST_F(TCPSocketTest, ReadLineHoldsLinesAcrossChunkBoundaries)
{
    const std::string stream = "HELO a.test\r\nMAIL FROM:<a@b.test>\r\n\r\nbare\nlast line";
    const std::vector<std::string> expected = {"HELO a.test", "MAIL FROM:<a@b.test>", "", "bare", "last line", "", ""};
    for (const int chunk : {1, 2, 3, 5, 7, 1024}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        TCPSocket::SetChunkSizes(chunk, chunk);
        LoopbackListener listener;
        TCPSocket socket(0, kGuardMs);
        UniqueFd peer = ConnectPair(socket, listener);
        ASSERT_TRUE(SendText(peer.Get(), stream));
        peer.Reset();  // the peer closes after a line without its end
        std::vector<std::string> lines;
        for (size_t i = 0; i < expected.size(); ++i) {
            lines.push_back(socket.ReadLine(kGuardMs));
        }
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(TCPSocketTest, OneReceiveTakesAPipelinedBurstAndLaterLinesNeedNoReceive)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    std::string burst;
    std::vector<std::string> sent;
    for (int i = 0; i < 200; ++i) {
        sent.push_back("RCPT TO:<user" + std::to_string(i) + "@local.test>");
        burst += sent.back() + "\r\n";
    }
    ASSERT_TRUE(SendText(peer.Get(), burst));
    ASSERT_TRUE(WaitForUnread(socket.GetHandle(), burst.size()));
    std::vector<std::string> lines = {socket.ReadWholeLine(kGuardMs)};
    EXPECT_EQ(socket.GetBufferedSize(), burst.size() - sent[0].size() - 2) << "not all of it in one receive";
    // A receive now would meet the reset; buffered lines must not need one.
    testsupport::ResetConnection(peer);
    while (lines.size() < sent.size()) {
        lines.push_back(lines.size() % 2 == 0 ? socket.ReadWholeLine(kGuardMs) : socket.ReadLine(kGuardMs));
    }
    EXPECT_EQ(lines, sent);
    EXPECT_THROW(socket.ReadWholeLine(kGuardMs), SocketException);
}

TEST_F(TCPSocketTest, LinesSplitOverPacketsOrSentTogetherComeOutWhole)
{
    struct Case {
        const char* name;
        std::vector<std::string> packets;  // each its own send, a pause between
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a line in many packets",
         {"MA", "IL FR", "OM:<a@", "b.test>", "\r", "\n"},
         {"MAIL FROM:<a@b.test>"}},
        {"pipelined commands, the last one split",
         {"MAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nRCPT TO:<e@f.test>\r\nDA", "TA\r\n"},
         {"MAIL FROM:<a@b.test>", "RCPT TO:<c@d.test>", "RCPT TO:<e@f.test>", "DATA"}},
        {"a line end split from its line, then the next line",
         {"QUIT\r", "\nNOOP\r\n"},
         {"QUIT", "NOOP"}},
    };
    for (const Case& c : cases) {
        for (const bool whole : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (whole ? ", ReadWholeLine" : ", ReadLine"));
            LoopbackListener listener;
            TCPSocket socket(0, kGuardMs);
            UniqueFd peer = ConnectPair(socket, listener);
            std::thread sender([&] {
                for (const std::string& packet : c.packets) {
                    SendText(peer.Get(), packet);
                    std::this_thread::sleep_for(5ms);
                }
            });
            std::vector<std::string> lines;
            for (size_t i = 0; i < c.lines.size(); ++i) {
                lines.push_back(whole ? socket.ReadWholeLine(testsupport::kHangGuardMs)
                                      : socket.ReadLine(testsupport::kHangGuardMs));
            }
            sender.join();
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(socket.GetBufferedSize(), 0u);
        }
    }
}

TEST_F(TCPSocketTest, ReadWholeLineNeverTakesTheEndOfTheConnectionForALine)
{
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> lines;  // read before the close shows
    };
    const Case cases[] = {
        {"nothing", "", {}},
        {"a partial line", "partial", {}},
        {"a line, then a partial one", "one\r\n.", {"one"}},
        {"CRs inside stay, one before LF goes", "by\rstate\r\nbare\n\r\r\n", {"by\rstate", "bare", "\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackListener listener;
        TCPSocket socket(0, kGuardMs);
        UniqueFd peer = ConnectPair(socket, listener);
        ASSERT_TRUE(SendText(peer.Get(), c.stream));
        peer.Reset();
        for (const std::string& line : c.lines) {
            EXPECT_EQ(socket.ReadWholeLine(kGuardMs), line);
        }
        EXPECT_THROW(socket.ReadWholeLine(kGuardMs), SocketClosedException);
        EXPECT_EQ(socket.GetBufferedSize(), 0u);
    }
}

TEST_F(TCPSocketTest, ReadWholeLineTimesOutALineThatTrickles)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    std::atomic<bool> stop{false};
    // One byte every 100 ms: each byte alone comes well within the limit.
    std::thread trickle([&] {
        while (!stop) {
            if (!SendText(peer.Get(), "x")) {
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_THROW(socket.ReadWholeLine(kShortMs * 2), TCPSocketTimeoutException);
    stop = true;
    trickle.join();
}

TEST_F(TCPSocketTest, ReadLineServesBufferedLinesWithoutReceiving)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    ASSERT_TRUE(SendText(peer.Get(), "A\r\nB\r\n"));
    ASSERT_TRUE(WaitForUnread(socket.GetHandle(), 6));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "A");
    EXPECT_EQ(socket.GetBufferedSize(), 3u);
    EXPECT_EQ(socket.ReadLine(kGuardMs), "B");
    EXPECT_EQ(socket.GetBufferedSize(), 0u);
}

TEST_F(TCPSocketTest, ReadLineTimeoutKeepsWhatWasBuffered)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    ASSERT_TRUE(SendText(peer.Get(), "par"));
    try {
        socket.ReadLine(kShortMs);
        FAIL() << "no exception";
    } catch (const TCPSocketTimeoutException& e) {
        EXPECT_THAT(e.what(), testing::MatchesRegex("TCPSocket::WaitOn - reading from 127\\.0\\.0\\.1:[0-9]+ "
                                                    "timed out after 300 ms"));
    }
    ASSERT_TRUE(SendText(peer.Get(), "tial\r\n"));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "partial");
}

TEST_F(TCPSocketTest, AReadWaitsItsWholeTimeOutAfterAShorterOne)
{
    // The receive time-out left from the first read is shorter than the
    // second read's: the second must still wait all of its own.
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    EXPECT_THROW(socket.ReadLine(kShortMs), TCPSocketTimeoutException);
    constexpr int kLongerMs = 2 * kShortMs - 50;
    const auto start = std::chrono::steady_clock::now();
    try {
        socket.ReadLine(kLongerMs);
        FAIL() << "no exception";
    } catch (const TCPSocketTimeoutException& e) {
        EXPECT_THAT(e.what(), testing::EndsWith("timed out after " + std::to_string(kLongerMs) + " ms"));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongerMs));
    ASSERT_TRUE(SendText(peer.Get(), "after\r\n"));
    EXPECT_EQ(socket.ReadLine(kLongerMs), "after");
}

TEST_F(TCPSocketTest, SignalsDuringAWaitDoNotStartItAgain)
{
    // A signal ends a receive that waits under its time-out (a stopped and
    // continued process sees the same): the read still ends when its own
    // time-out has passed, not a whole time-out after the last signal.
    struct sigaction quiet{};
    quiet.sa_handler = [](int) {};
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous), 0);
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    const pthread_t reader = pthread_self();
    std::atomic<bool> readEnded{false};
    std::atomic<bool> guardPassed{false};
    std::thread signaller([&] {
        // Signals come far more often than the time-out: a read that starts
        // its wait again at each one ends only when they stop.
        const auto limit = Clock::now() + testsupport::kHangGuard;
        while (!readEnded) {
            if (Clock::now() > limit) {
                guardPassed = true;
                return;
            }
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(kShortMs / 10));
        }
    });
    EXPECT_THROW(socket.ReadLine(kShortMs), TCPSocketTimeoutException);
    readEnded = true;
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_FALSE(guardPassed) << "the read ended only once the signals stopped";
    ASSERT_TRUE(SendText(peer.Get(), "after\r\n"));
    EXPECT_EQ(socket.ReadLine(testsupport::kHangGuardMs), "after");
}

TEST_F(TCPSocketTest, BlockingReceiveTimeoutIsATimeoutNotAClose)
{
    LoopbackListener listener;
    UniqueFd client = ConnectTo("127.0.0.1", listener.Port());
    UniqueFd accepted = listener.Accept();
    TCPSocket socket(0, kShortMs);
    socket.Attach(accepted.Release(), htonl(INADDR_LOOPBACK), false);
    const auto start = Clock::now();
    try {
        socket.ReadLine(kBeyondTheGuardMs);
        FAIL() << "no exception";
    } catch (const TCPSocketTimeoutException& e) {
        EXPECT_THAT(e.what(), testing::MatchesRegex("TCPSocket::CheckSocketStatus - reading from 127\\.0\\.0\\.1:[0-9]+ "
                                                    "timed out after 300 ms"));
    }
    // The short time-out, not the one given to the call.
    EXPECT_LT(Clock::now() - start, testsupport::kHangGuard);
}

TEST_F(TCPSocketTest, OverlongLineEndsTheRead)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    std::thread writer([&] { SendText(peer.Get(), std::string(TCPSocket::kMaximumLineLength + 4096, 'x')); });
    try {
        socket.ReadLine(kGuardMs);
        ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_THAT(e.what(), StartsWith("TCPSocket::CheckLineLength - line longer than 1048576 bytes"));
    }
    EXPECT_LE(socket.GetBufferedSize(), 1024u);
    peer.Reset();
    writer.join();
}

TEST_F(TCPSocketTest, ReadBytesGivesTheWholeBuffer)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    ASSERT_TRUE(SendText(peer.Get(), "L\r\n0123456789ABCD"));
    ASSERT_TRUE(WaitForUnread(socket.GetHandle(), 17));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "L");
    EXPECT_EQ(socket.ReadBytes(10, kGuardMs), "0123456789ABCD");
}

TEST_F(TCPSocketTest, ReadBytesTakesOnlyTheMissingBytes)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    ASSERT_TRUE(SendText(peer.Get(), "M\r\nabcd"));
    ASSERT_TRUE(WaitForUnread(socket.GetHandle(), 7));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "M");
    ASSERT_TRUE(SendText(peer.Get(), "0123456789ABCDEFnext\r\n"));
    ASSERT_TRUE(WaitForUnread(socket.GetHandle(), 22));
    EXPECT_EQ(socket.ReadBytes(20, kGuardMs), "abcd0123456789ABCDEF");
    EXPECT_EQ(socket.ReadLine(kGuardMs), "next");
}

TEST_F(TCPSocketTest, ReadBytesStopsWhenThePeerCloses)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    ASSERT_TRUE(SendText(peer.Get(), "short"));
    peer.Reset();
    EXPECT_EQ(socket.ReadBytes(100, kGuardMs), "short");
    EXPECT_EQ(socket.ReadBytes(100, kGuardMs), "");
}

TEST_F(TCPSocketTest, ReadExactlyLeavesTheBytesBeyondItBuffered)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    ASSERT_TRUE(SendText(peer.Get(), "H\r\nbodyNEXT /x\r\n"));
    ASSERT_TRUE(WaitForUnread(socket.GetHandle(), 16));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "H");
    EXPECT_EQ(socket.ReadExactly(4, kGuardMs), "body");
    EXPECT_EQ(socket.ReadLine(kGuardMs), "NEXT /x");
    ASSERT_TRUE(SendText(peer.Get(), "ab"));
    peer.Reset();
    EXPECT_EQ(socket.ReadExactly(5, kGuardMs), "ab");
}

TEST_F(TCPSocketTest, WriteTimesOutWhenThePeerStopsReading)
{
    // After a read too: receives then wait in the call, sends never do.
    for (const bool afterRead : {false, true}) {
        SCOPED_TRACE(afterRead ? "after a read" : "first use");
        LoopbackListener listener;
        TCPSocket socket(0, kGuardMs);
        UniqueFd peer = ConnectPair(socket, listener);
        if (afterRead) {
            ASSERT_TRUE(SendText(peer.Get(), "hello\r\n"));
            ASSERT_EQ(socket.ReadLine(kGuardMs), "hello");
        }
        const int small = 4096;
        setsockopt(socket.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        setsockopt(peer.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        const std::string data(8 * 1024 * 1024, 'z');
        int sent = 0;
        try {
            socket.Write(data.data(), static_cast<int>(data.size()), sent, kShortMs);
            FAIL() << "no exception";
        } catch (const TCPSocketTimeoutException& e) {
            EXPECT_EQ(std::string(e.what()), "TCPSocket::SelectReadWrite - writing to 127.0.0.1:" +
                                                 listener.PortText() + " timed out after 300 ms");
        }
    }
}

TEST_F(TCPSocketTest, BrokenConnectionRaisesSocketException)
{
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "reading" : "writing");
        LoopbackListener listener;
        TCPSocket socket(0, kGuardMs);
        UniqueFd peer = ConnectPair(socket, listener);
        testsupport::ResetConnection(peer);
        ASSERT_TRUE(WaitForPeerGone(socket.GetHandle()));
        try {
            if (reading) {
                socket.ReadLine(kGuardMs);
            } else {
                // The first write may still be taken; the reset shows on a later one.
                for (int i = 0; i < 100; ++i) {
                    socket.WriteLine("ping", kGuardMs);
                    std::this_thread::sleep_for(5ms);
                }
            }
            ADD_FAILURE() << "no exception";
        } catch (const SocketException& e) {
            const std::string direction = reading ? "reading from" : "writing to";
            EXPECT_THAT(e.what(), StartsWith("TCPSocket::CheckSocketStatus - " + direction + " 127.0.0.1"));
            EXPECT_THAT(e.what(), HasSubstr(" failed with code 104: Connection reset by peer"));
        }
    }
}

TEST_F(TCPSocketTest, AttachStartsWithAnEmptyBuffer)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd first = ConnectTo("127.0.0.1", listener.Port());
    socket.Attach(listener.Accept().Release(), htonl(INADDR_LOOPBACK), true);
    const std::string sent = "one\r\nleft over from the first peer";
    ASSERT_TRUE(SendText(first.Get(), sent));
    ASSERT_TRUE(WaitForUnread(socket.GetHandle(), sent.size()));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "one");
    socket.Destroy();

    UniqueFd second = ConnectTo("127.0.0.1", listener.Port());
    socket.Attach(listener.Accept().Release(), htonl(INADDR_LOOPBACK), true);
    ASSERT_TRUE(SendText(second.Get(), "two\r\n"));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "two");
}

TEST_F(TCPSocketTest, SnifferCopiesEveryReceivedChunk)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    const std::string dump = m_dir.File("dump.bin");
    socket.SetSniffer(true, dump);
    ASSERT_TRUE(SendText(peer.Get(), "EHLO x\r\n"));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "EHLO x");
    ASSERT_TRUE(SendText(peer.Get(), "QUIT\r\n"));
    EXPECT_EQ(socket.ReadLine(kGuardMs), "QUIT");
    EXPECT_EQ(testsupport::ReadFile(dump), "EHLO x\r\nQUIT\r\n");
}

TEST_F(TCPSocketTest, UnopenableSnifferFileFailsButKeepsTheChunk)
{
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    const std::string dump = m_dir.File("missing-folder/dump.bin");
    socket.SetSniffer(true, dump);
    ASSERT_TRUE(SendText(peer.Get(), "DATA\r\n"));
    try {
        socket.ReadLine(kGuardMs);
        FAIL() << "no exception";
    } catch (const TCPPacketSnifferException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to open file " + dump);
    }
    socket.SetSniffer(false, "");
    EXPECT_EQ(socket.ReadLine(kGuardMs), "DATA");
}

TEST_F(TCPSocketTest, ListenAcceptsAndRecordsThePeer)
{
    TCPSocket server(0, kGuardMs);
    ASSERT_TRUE(server.Listen("127.0.0.1", "0"));
    const int handle = server.GetHandle();
    EXPECT_TRUE(server.Listen("127.0.0.1", "0"));  // a held handle: nothing to do
    EXPECT_EQ(server.GetHandle(), handle);

    std::thread client([port = server.GetLocalPort()] {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.8", &local.sin_addr);
        bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local));
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
        connect(fd.Get(), reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
        SendText(fd.Get(), "hello\r\n");
    });
    int accepted = -1;
    ASSERT_TRUE(server.Accept(accepted));
    client.join();
    EXPECT_EQ(server.GetPeerText(), "127.0.0.8");
    TCPSocket stream(0, kGuardMs);
    stream.Attach(accepted, server.GetPeerAddress(), true);
    EXPECT_EQ(stream.ReadLine(kGuardMs), "hello");
}

TEST_F(TCPSocketTest, ListenThatBindsNothingFails)
{
    LoopbackListener taken;
    TCPSocket server(0, kGuardMs);
    try {
        server.Listen("127.0.0.1", taken.PortText());
        FAIL() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_EQ(std::string(e.what()), "TCPSocket::Listen - bind to 127.0.0.1:" + taken.PortText() +
                                             " failed with code 98: Address already in use");
    }
    EXPECT_FALSE(server.HasHandle());
}

TEST_F(TCPSocketTest, DestroyIsHarmlessWithoutAConnection)
{
    TCPSocket socket(0, kGuardMs);
    EXPECT_NO_THROW(socket.Destroy());
    EXPECT_FALSE(socket.HasHandle());
    try {
        socket.ReadLine(100);
        FAIL() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_THAT(e.what(), HasSubstr("reading"));
    }
}

TEST(WinsockStartupTest, BrokenPipesRaiseNoSignalWhileStarted)
{
    const auto pipeAction = [] {
        struct sigaction action {};
        sigaction(SIGPIPE, nullptr, &action);
        return action.sa_handler;
    };
    EXPECT_TRUE(WinsockStartup());
    EXPECT_TRUE(WinsockStartup());  // a second start changes nothing
    EXPECT_EQ(pipeAction(), SIG_IGN);
    WinsockCleanup();
    EXPECT_EQ(pipeAction(), SIG_DFL);
}

TEST_F(TCPSocketTest, BoundedLinesEndWithinTheirBytesAndDeadline)
{
    const auto later = Clock::now() + testsupport::kHangGuard;
    for (const int chunk : {1, 3, 1024}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        TCPSocket::SetChunkSizes(chunk, chunk);
        LoopbackListener listener;
        TCPSocket socket(0, kGuardMs);
        UniqueFd peer = ConnectPair(socket, listener);
        // Each bound counts the line end: "abcd\r\n" needs 6 bytes.
        ASSERT_TRUE(SendText(peer.Get(), "abcd\r\nabcd\r\nefgh\r\ntail"));
        ASSERT_TRUE(socket.WaitForInput(testsupport::kHangGuardMs));
        EXPECT_EQ(socket.ReadLineBefore(later, 6), "abcd");
        EXPECT_EQ(socket.ReadLineBefore(later, 5), std::nullopt);
        EXPECT_EQ(socket.ReadLineBefore(later, 100), "abcd") << "a refused line stays buffered";
        EXPECT_EQ(socket.ReadExactlyBefore(3, later), "efg");
        EXPECT_EQ(socket.ReadLineBefore(later, 100), "h");
        peer.Reset();
        EXPECT_THROW((void)socket.ReadLineBefore(later, 100), SocketClosedException) << "a cut line is no line";
        EXPECT_EQ(socket.GetBufferedSize(), 0u);
        EXPECT_FALSE(socket.WaitForInput(2000));
    }
}

// A body longer than a receive: what was buffered before, then the rest as
// it comes, and not a byte past it.
TEST_F(TCPSocketTest, ExactReadsOfManyReceivesLeaveWhatFollowsForTheNextRead)
{
    const auto later = Clock::now() + testsupport::kHangGuard;
    const std::string body = "head" + std::string(300 * 1024, 'x') + "tail";
    LoopbackListener listener;
    TCPSocket socket(0, kGuardMs);
    UniqueFd peer = ConnectPair(socket, listener);
    ASSERT_TRUE(SendText(peer.Get(), "line\r\n" + body.substr(0, 2)));
    EXPECT_EQ(socket.ReadLineBefore(later, 100), "line");
    std::thread rest([&] { EXPECT_TRUE(SendText(peer.Get(), body.substr(2) + "next\r\n")); });
    EXPECT_EQ(socket.ReadExactlyBefore(body.size(), later), body);
    rest.join();
    EXPECT_EQ(socket.ReadLineBefore(later, 100), "next");
}

TEST_F(TCPSocketTest, BoundedReadsTimeOutAtTheirDeadlineHoweverTheBytesTrickle)
{
    for (const bool line : {true, false}) {
        SCOPED_TRACE(line ? "a line" : "exact bytes");
        LoopbackListener listener;
        TCPSocket socket(0, kGuardMs);
        UniqueFd peer = ConnectPair(socket, listener);
        std::atomic<bool> stop{false};
        // One byte every 50 ms, none the last: only the deadline can end it.
        std::thread trickle([&] {
            while (!stop && SendText(peer.Get(), "x")) {
                std::this_thread::sleep_for(50ms);
            }
        });
        const auto deadline = Clock::now() + std::chrono::milliseconds(kShortMs);
        if (line) {
            EXPECT_THROW((void)socket.ReadLineBefore(deadline, 1u << 20), TCPSocketTimeoutException);
        } else {
            EXPECT_THROW(socket.ReadExactlyBefore(1u << 20, deadline), TCPSocketTimeoutException);
        }
        EXPECT_GE(Clock::now(), deadline);
        stop = true;
        trickle.join();
    }
}
