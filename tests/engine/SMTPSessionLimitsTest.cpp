// Shutdown's cut against the sessions it reaches: a session delivering its
// mail keeps its client (the MTA may hold the mail, and the client must hear
// the reply), every other one loses it, and a session cut before its
// delivery may not start one. And the listener's wait for a free channel,
// on a held clock: a channel's end ends it at once, else the clock reaching
// its deadline does, and nothing before.

#include "engine/SMTPSessionLimits.h"
#include "framework/net/TCPSocket.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HeldClock.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>
#include <atomic>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testsupport::CallOnThread;
using testsupport::SMTPTestClient;

constexpr int kSocketTimeoutMs = testsupport::kHangGuardMs;

// A serving session's client socket and its client's end.
struct Session {
    explicit Session(testsupport::LoopbackListener& listener) : client(listener.Port())
    {
        testsupport::UniqueFd accepted = listener.Accept();
        EXPECT_TRUE(client.IsConnected() && accepted.IsValid());
        socket.Attach(accepted.Release(), 0, false);
    }

    SMTPTestClient client;
    TCPSocket socket{0, kSocketTimeoutMs};
    std::atomic<bool> awaitingCommand{false};
    SMTPSessionLimits::Serving serving{socket, awaitingCommand};
};

TEST(SMTPSessionLimitsTest, TheCutPassesOnlyADeliveringSessionBy)
{
    testsupport::LoopbackListener listener;
    Session delivering(listener);
    Session judging(listener);
    {
        const SMTPSessionLimits::Delivering guard(delivering.socket);
        ASSERT_TRUE(guard.Allowed());
        EXPECT_EQ(SMTPSessionLimits::CutSessions(), 1);
        // The MTA's reply still reaches the delivering session's client.
        delivering.socket.WriteLine("250 2.0.0 Ok: queued", kSocketTimeoutMs);
        EXPECT_EQ(delivering.client.ReadReply(), "250 2.0.0 Ok: queued");
    }
    EXPECT_TRUE(judging.client.WaitClosed());
    // Its verdict came after the cut: the mail must not go, or the MTA
    // would hold a mail the client sends again.
    const SMTPSessionLimits::Delivering late(judging.socket);
    EXPECT_FALSE(late.Allowed());
    SMTPSessionLimits::ResumeSessions();
}

TEST(SMTPSessionLimitsTest, AWaitForAFreeChannelEndsWithAChannelsEndOrAtItsDeadline)
{
    testsupport::HeldClock clock;
    SMTPSessionLimits::ChannelBorn();
    SMTPSessionLimits::ChannelBorn();

    // Deadlines the real time never reaches within the hang guard.
    const fwk::Clock::SteadyTime soon = clock.Steady() + 1h;
    const CallOnThread<bool> freed([soon] { return SMTPSessionLimits::WaitForChannelEnd(soon); });
    ASSERT_TRUE(freed.WaitUntilBlocked());
    SMTPSessionLimits::ChannelEnded();
    EXPECT_EQ(freed.Wait(), true) << "the clock stood still";

    const fwk::Clock::SteadyTime later = clock.Steady() + 1h;
    const CallOnThread<bool> timedOut([later] { return SMTPSessionLimits::WaitForChannelEnd(later); });
    ASSERT_TRUE(timedOut.WaitUntilBlocked());
    clock.Advance(1h - 1ms);
    EXPECT_TRUE(timedOut.WaitUntilBlocked()) << "ended before its deadline";
    clock.Advance(1ms);
    EXPECT_EQ(timedOut.Wait(), false);
    SMTPSessionLimits::ChannelEnded();
}

}  // namespace
