/*
 * Runs a real listener thread on loopback ports and talks to it as a client would. The listener
 * makes a channel before each accept and hands it the accepted handle; the channel then answers
 * one line on a thread that deletes its object. The test, the listener and the channels share one
 * record, which steers failures and counts what happened, so it must outlive every channel.
 * Elapsed time shows whether a wait was woken or ran out, and the log shows which way the listener
 * took. The last test passes an accepted handle between threads through a queue.
 */
#include "framework/BlockingQueue.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/Pointer.h"
#include "framework/StdException.h"
#include "framework/net/IChannelThread.h"
#include "framework/net/ListenTCPSocketThread.h"
#include "framework/net/SocketIP.h"
#include "framework/net/TCPSocket.h"
#include "tests/support/FakeHostResolver.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testsupport::ConnectTo;
using testsupport::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

// The listener's pauses, shortened from the program's two seconds.
constexpr int kPauseMs = 250;
// A limit no test should come near: a wait that lasts it was not woken.
constexpr int kHangGuardMs = 2 * testsupport::kHangGuardMs;

// Changes the congestion pause alone; the number of pauses at the channel limit stays the
// program's own, and the test of that limit reads it from here.
ListenLimits ShortPauses()
{
    ListenLimits limits;
    limits.congestionPauseMs = kPauseMs;
    return limits;
}

// Limits too long to wait out, so a test that ends woke on an event.
ListenLimits LongWaits()
{
    // The first bounds how long Start waits for the listen to succeed or fail, the second how long
    // an accept may block.
    ListenLimits limits;
    limits.listenWaitMs = kHangGuardMs;
    limits.listeningSocketTimeoutMs = kHangGuardMs;
    return limits;
}

// What the channels and the listener saw, shared with the test.
struct Record {
    // Written by the listener and channel threads while the test reads them, hence atomic. The two
    // countdowns are set by the test and used up by the listener, one per call.
    std::atomic<int> channelsMade{0};
    std::atomic<int> channelsDeleted{0};
    std::atomic<int> nullChannels{0};  // the next CreateChannel calls that answer null
    std::atomic<int> fullAnswers{0};   // the next IsMaxChannelReached calls that answer true
    std::atomic<bool> failCreate{false};
    std::atomic<bool> beforeListen{false};
    // Guards created, which several channels may append to. The test reads the vector without it,
    // but only after the listener is destroyed and the channels have ended.
    std::mutex lock;
    std::vector<std::string> created;  // "<peer> nonBlocking=<0|1> tls=<0|1>"
};

// Answers one line with "echo <line>" on a self-deleting thread.
class EchoChannel : public IChannelThread {
public:
    // Counts itself on construction, so a channel made for a connection that never comes is
    // counted as well. The record is held by reference.
    explicit EchoChannel(Record& record) : m_record(record), m_socket(0, testsupport::kHangGuardMs) { ++m_record.channelsMade; }
    ~EchoChannel() override { ++m_record.channelsDeleted; }

    void Create(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS) override
    {
        // From here the channel owns itself, so it must live on the heap and the caller must have
        // let go of it. Any exception below deletes it.
        std::unique_ptr<EchoChannel> self(this);
        // Comes before anything that can throw: once attached, the handle is closed together with
        // the channel.
        m_socket.Attach(handle, peerAddress, nonBlocking);
        if (m_record.failCreate) {
            throw StdException("EchoChannel::Create - refused");  // self deletes, its socket closes the handle
        }
        {
            // The peer is noted before the thread starts, since afterwards the channel may be gone
            // at any moment.
            std::lock_guard<std::mutex> lock(m_record.lock);
            m_record.created.push_back(m_socket.GetPeerText() + " nonBlocking=" + std::to_string(nonBlocking) +
                                       " tls=" + std::to_string(useTLS));
        }
        // Last statement on purpose: the new thread may finish and delete this object before the
        // call returns, so no member may be touched after it.
        ThreadedObject::CreateAutoDeleteThread(std::move(self));
    }

    // Overrides the Destroy of both base classes. The socket goes first, as the thread may be
    // sitting in a ReadLine on it.
    void Destroy() override
    {
        ++destroyCalls;
        m_socket.Destroy();
        ThreadedObject::Destroy();
    }

    int ObjectThreadMethod() override
    {
        // A client that leaves or stays silent just ends the thread, as an exception must not
        // escape it. Returning deletes the channel and with it closes the connection, which is the
        // end that Echo waits for.
        try {
            const std::string line = m_socket.ReadLine(testsupport::kHangGuardMs);
            m_socket.WriteLine("echo " + line, testsupport::kHangGuardMs);
        } catch (const StdException&) {
        }
        return 0;
    }

    // A plain int, as its one reader calls Destroy on its own thread.
    int destroyCalls = 0;

private:
    Record& m_record;
    TCPSocket m_socket;
};

class TestListener : public ListenTCPSocketThread {
public:
    explicit TestListener(Record& record, const ListenLimits& limits = ListenLimits())
        : ListenTCPSocketThread(limits), m_record(record)
    {
    }
    // The thread calls the virtual methods below, so it has to stop while this part of the object
    // still exists; in the base destructor it would be too late. Tests that call Destroy
    // themselves make this the second call.
    ~TestListener() override { Destroy(); }

    std::unique_ptr<IChannel> CreateChannel() override
    {
        // Null tells the listener that no channel can be made now. With nullChannels at 2, two
        // calls answer null and the third gives a channel.
        if (m_record.nullChannels > 0) {
            --m_record.nullChannels;
            return nullptr;
        }
        return std::make_unique<EchoChannel>(m_record);
    }

    bool IsMaxChannelReached() override
    {
        // Counts down in the same way, so the limit clears by itself after the given number of
        // questions.
        if (m_record.fullAnswers > 0) {
            --m_record.fullAnswers;
            return true;
        }
        return false;
    }

    void BeforeListen() override { m_record.beforeListen = true; }

private:
    Record& m_record;
};

class ListenTCPSocketThreadTest : public testing::Test {
protected:
    void SetUp() override { fwk::Logger::SetSettings(m_dir.Path(), 0, true, true); }
    void TearDown() override
    {
        // The self-deleting channels use the record and the log folder:
        // neither may go before the last of them.
        EXPECT_TRUE(ThreadedObject::WaitForAutoDeleteThreads(60s));
        // The logger is shared by the process and must not keep writing to a folder that goes with
        // this fixture.
        fwk::Logger::SetSettings("", 1, true, true);
    }

    // Reads the file anew at each call, so it shows only what was logged so far. Tests that look
    // at the last line destroy the listener first.
    std::vector<std::string> LogLines() const { return testsupport::ReadLines(fwk::LogFile::GetFileName()); }

    int CountLog(const std::string& text) const
    {
        // Counts lines that contain the text, not its occurrences.
        const auto lines = LogLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    // Sends one line through the listener and answers the reply.
    std::string Echo(uint16_t port, const std::string& line, int timeoutMs = testsupport::kHangGuardMs)
    {
        // An ASSERT cannot be used in a function that returns a value, so a failed connect is
        // reported and the call goes on.
        UniqueFd client = ConnectTo("127.0.0.1", port);
        EXPECT_TRUE(client.IsValid());
        testsupport::SendText(client.Get(), line + "\r\n");
        return testsupport::ReceiveUntilClosed(client.Get(), timeoutMs);
    }

    // Call it after the listener is destroyed. A running listener may hold a channel for the next
    // connection, and then deleted stays below made until the deadline.
    bool WaitForChannelsToEnd() const
    {
        const auto deadline = Clock::now() + 60s;
        while (m_record.channelsDeleted < m_record.channelsMade && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // Compared once more, so running into the deadline answers false.
        return m_record.channelsDeleted == m_record.channelsMade;
    }

    testsupport::TempDir m_dir;
    Record m_record;
};

}  // namespace

TEST_F(ListenTCPSocketThreadTest, StartListensAndChannelsServeConnections)
{
    TestListener listener(m_record, LongWaits());
    const auto start = Clock::now();
    // Port "0" lets the system choose a free one, so tests do not collide; GetListenPort tells
    // which it was.
    ASSERT_TRUE(listener.Start("127.0.0.1", "0", true, false, false));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHangGuardMs)) << "woken by the listen, not the wait";
    EXPECT_TRUE(m_record.beforeListen);
    ASSERT_NE(listener.GetListenPort(), 0);

    EXPECT_EQ(Echo(listener.GetListenPort(), "one"), "echo one\r\n");
    EXPECT_EQ(Echo(listener.GetListenPort(), "two"), "echo two\r\n");
    listener.Destroy();
    EXPECT_TRUE(WaitForChannelsToEnd());

    EXPECT_EQ(m_record.created, (std::vector<std::string>{"127.0.0.1 nonBlocking=1 tls=0", "127.0.0.1 nonBlocking=1 tls=0"}));
    EXPECT_EQ(m_record.channelsDeleted.load(), m_record.channelsMade.load());  // the spare channel too
    EXPECT_EQ(CountLog("Debug: ListenTCPSocketThread::RunPass - Connected IP(127.0.0.1)"), 2);
    EXPECT_THAT(LogLines().back(), HasSubstr("Info: ListenTCPSocketThread::ObjectThreadMethod - stopped"));
}

TEST_F(ListenTCPSocketThreadTest, DestroyWakesABlockedAccept)
{
    TestListener listener(m_record, LongWaits());
    ASSERT_TRUE(listener.Start("127.0.0.1", "0", false, false, true));
    // The channel for the next connection is made right before the accept.
    const auto deadline = Clock::now() + 60s;
    // Without this wait Destroy could come before the thread gets near its accept, and the test
    // would show nothing about waking it.
    while (m_record.channelsMade == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(m_record.channelsMade, 1);
    const auto start = Clock::now();
    listener.Destroy();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHangGuardMs)) << "woken, not the accept time-out";
    EXPECT_FALSE(listener.IsRunning());
    EXPECT_EQ(m_record.channelsDeleted.load(), m_record.channelsMade.load());
    // Being woken by Destroy is a normal end and must not be logged as a failure.
    EXPECT_EQ(CountLog("Error:"), 0);
    EXPECT_THAT(LogLines().back(), HasSubstr("ListenTCPSocketThread::ObjectThreadMethod - stopped"));
}

TEST_F(ListenTCPSocketThreadTest, CongestionIsLoggedOncePerSpell)
{
    TestListener listener(m_record, ShortPauses());
    // Two passes find no channel and pause 250 ms each, yet only the first of them may log.
    m_record.nullChannels = 2;
    const auto start = Clock::now();
    ASSERT_TRUE(listener.Start("127.0.0.1", "0", true, false, false));
    // The client waits in the backlog while no channel can be made.
    EXPECT_EQ(Echo(listener.GetListenPort(), "late"), "echo late\r\n");
    // The bound is 437 ms for 500 ms of pauses, so a pause that ends slightly early does not fail
    // the test.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2 * kPauseMs * 7 / 8));
    EXPECT_EQ(CountLog("Debug: ListenTCPSocketThread::RunPass - Managing congestion"), 1);

    // The accepted connection ended the spell: the next one logs again. (The
    // pass after the first connection already holds a channel.)
    m_record.nullChannels = 1;
    // Served by the channel already held. The null is met in the pass after it, which logs the
    // second spell, and "third" is served once that pause is over.
    EXPECT_EQ(Echo(listener.GetListenPort(), "again"), "echo again\r\n");
    EXPECT_EQ(Echo(listener.GetListenPort(), "third"), "echo third\r\n");
    EXPECT_EQ(CountLog("Managing congestion"), 2);
}

TEST_F(ListenTCPSocketThreadTest, ListenerAtTheLimitForcesOnAfterItsPauses)
{
    const ListenLimits limits = ShortPauses();
    TestListener listener(m_record, limits);
    // Meant to outlast the listener's patience: if the answers ran out first, the limit would seem
    // to clear and the error below would be missing.
    m_record.fullAnswers = 100;
    const auto start = Clock::now();
    ASSERT_TRUE(listener.Start("127.0.0.1", "0", true, true, false));
    EXPECT_EQ(Echo(listener.GetListenPort(), "forced"), "echo forced\r\n");
    // The client was served only after all the pauses the limits allow, less one eighth for
    // timers.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(limits.maximumFullWaits * kPauseMs * 7 / 8));
    EXPECT_EQ(CountLog("Error: ListenTCPSocketThread::WaitWhileFull - force stop max channel reached"), 1);
}

TEST_F(ListenTCPSocketThreadTest, LimitThatClearsEndsTheWait)
{
    TestListener listener(m_record, ShortPauses());
    // One full answer costs one pause of 250 ms; the bound below is 187 ms.
    m_record.fullAnswers = 1;
    const auto start = Clock::now();
    ASSERT_TRUE(listener.Start("127.0.0.1", "0", true, true, false));
    EXPECT_EQ(Echo(listener.GetListenPort(), "soon"), "echo soon\r\n");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kPauseMs * 3 / 4));
    // Not forced on: the wait ended when the limit cleared.
    EXPECT_EQ(CountLog("force stop max channel reached"), 0);
}

TEST_F(ListenTCPSocketThreadTest, ListenThatFailsIsReportedAtOnce)
{
    // Holds its port for the whole test, so the listener's bind to the same port has to fail.
    testsupport::LoopbackListener taken;
    TestListener listener(m_record, LongWaits());
    const auto start = Clock::now();
    EXPECT_FALSE(listener.Start("127.0.0.1", taken.PortText(), true, false, false));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHangGuardMs)) << "woken by the failure, not the wait";
    // Ends the thread before the log is read, so that its closing line is there.
    listener.Destroy();
    // Code 98 is EADDRINUSE on Linux; the number and its text differ on other systems.
    EXPECT_THAT(LogLines(), Contains(HasSubstr("Error: ListenTCPSocketThread::ObjectThreadMethod - SocketException - "
                                               "TCPSocket::Listen - bind to 127.0.0.1:" + taken.PortText() +
                                               " failed with code 98: Address already in use")));
    EXPECT_THAT(LogLines().back(), HasSubstr("ListenTCPSocketThread::ObjectThreadMethod - stopped"));
    // Channels are made only once the listen has succeeded.
    EXPECT_EQ(m_record.channelsMade, 0);
}

TEST_F(ListenTCPSocketThreadTest, UnresolvableHostIsReported)
{
    // A fake without entries resolves no name. It is set for all sockets, so it is taken out again
    // below, after Destroy has ended the thread that uses it.
    Socket::SetHostResolver(std::make_shared<testsupport::FakeHostResolver>());
    TestListener listener(m_record);
    EXPECT_FALSE(listener.Start("nowhere.test", "0", true, false, false));
    listener.Destroy();
    Socket::SetHostResolver(nullptr);
    EXPECT_THAT(LogLines(), Contains(HasSubstr("Error: ListenTCPSocketThread::ObjectThreadMethod - SocketException - "
                                               "Socket::Resolve() failed for host(nowhere.test)")));
    EXPECT_THAT(LogLines().back(), HasSubstr("ListenTCPSocketThread::ObjectThreadMethod - stopped"));
}

TEST_F(ListenTCPSocketThreadTest, FailingChannelIsLoggedAndTheLoopGoesOn)
{
    TestListener listener(m_record);
    ASSERT_TRUE(listener.Start("127.0.0.1", "0", true, false, false));
    // May be set after Start although a channel may already be waiting, because the flag is read
    // in Create and not when the channel is made.
    m_record.failCreate = true;
    EXPECT_EQ(Echo(listener.GetListenPort(), "refused", 2000), "");  // closed without an answer
    // The closed connection shows that Create has already thrown, so clearing the flag cannot
    // spare the first client.
    m_record.failCreate = false;
    EXPECT_EQ(Echo(listener.GetListenPort(), "served"), "echo served\r\n");
    EXPECT_THAT(LogLines(), Contains(HasSubstr("Error: ListenTCPSocketThread::AcceptLoop - StdException - "
                                               "EchoChannel::Create - refused")));
}

TEST(IChannelThreadTest, OneDestroyServesBothFaces)
{
    Record record;
    // May live on the stack because Create, which would take ownership of it, is never called.
    EchoChannel channel(record);
    IChannel& asChannel = channel;
    ThreadedObject& asThread = channel;
    asChannel.Destroy();
    asThread.Destroy();
    // Both references reach the same override, whichever base class a caller knows.
    EXPECT_EQ(channel.destroyCalls, 2);
}

namespace {

// Reports its own deletion through a flag that must outlive it, so the test can tell when the last
// pointer lets go.
class ObservedSocketIP : public SocketIP {
public:
    ObservedSocketIP(int handle, uint32_t peer, std::atomic<bool>& deleted) : SocketIP(handle, peer), m_deleted(deleted) {}
    ~ObservedSocketIP() override { m_deleted = true; }

private:
    std::atomic<bool>& m_deleted;
};

}  // namespace

TEST(SocketIPTest, CrossesAQueueAndLeavesTheHandleOpen)
{
    testsupport::LoopbackListener listener;
    UniqueFd client = ConnectTo("127.0.0.1", listener.Port());
    UniqueFd accepted = listener.Accept();
    // accepted stays the owner of the handle; the object sent through the queue only carries its
    // number.
    const int handle = accepted.Get();
    std::atomic<bool> deleted{false};

    BlockingQueue<Pointer<SocketIP>> queue;
    Pointer<SocketIP> received;
    std::thread consumer([&] { received = queue.Pop(testsupport::kHangGuardMs); });
    queue.Push(Pointer<SocketIP>(new ObservedSocketIP(handle, htonl(0x7F000005), deleted)));
    // After the join the test may read received without a lock.
    consumer.join();

    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetHandle(), handle);
    EXPECT_EQ(received->GetPeerAddress(), htonl(0x7F000005));
    EXPECT_FALSE(deleted);
    // Drops what should be the last pointer. Had the queue kept one, the flag would stay false.
    received = nullptr;
    EXPECT_TRUE(deleted);
    // F_GETFD fails with -1 on a closed descriptor, so this tells open from closed without using
    // the connection.
    EXPECT_NE(fcntl(handle, F_GETFD), -1);  // still open: the socket it goes to closes it
}
