// Shutdown's cut against the sessions it reaches: a session delivering its
// mail keeps its client (the MTA may hold the mail, and the client must hear
// the reply), every other one loses it, and a session cut before its
// delivery may not start one.

#include "engine/SMTPSessionLimits.h"
#include "framework/net/TCPSocket.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"

#include <gtest/gtest.h>
#include <atomic>
#include <memory>

namespace {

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

}  // namespace
