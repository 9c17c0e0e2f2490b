// The timer that ends kept MTA connections, on a held clock: a watch
// withdrawn before its deadline leaves its connection alone; the clock
// reaching a deadline ends that connection (QUIT, then shut down) and no
// other, in deadline order whatever order the watches began in. On the
// system's clock a deadline ends its connection on its own.

#include "engine/MTAIdleTimer.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HeldClock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Deadlines the real time never reaches within the hang guard: only the
// held clock can.
constexpr int kHourMs = 3600000;

// A kept connection: the end the timer watches and the MTA's end.
class KeptConnection {
public:
    KeptConnection()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends), 0);
        const timeval guard{testsupport::kHangGuardMs / 1000, 0};
        EXPECT_EQ(::setsockopt(m_ends[1], SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard), 0);
    }
    ~KeptConnection()
    {
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    int Watched() const { return m_ends[0]; }

    // What the MTA received up to the connection's end; none when it did
    // not end within the hang guard.
    std::optional<std::string> ReceivedUntilEnd() const
    {
        std::string received;
        char buffer[64];
        for (;;) {
            const ssize_t count = ::recv(m_ends[1], buffer, sizeof buffer, 0);
            if (count == 0) {
                return received;
            }
            if (count < 0) {
                return std::nullopt;
            }
            received.append(buffer, static_cast<size_t>(count));
        }
    }

    // Nothing was sent and the connection is open.
    bool Untouched() const
    {
        char byte = 0;
        return ::recv(m_ends[1], &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

private:
    int m_ends[2] = {-1, -1};
};

MTAIdleTimer& Timer()
{
    return MTAIdleTimer::Instance();
}

TEST(MTAIdleTimerTest, AWatchWithdrawnBeforeItsDeadlineLeavesTheConnectionAlone)
{
    testsupport::HeldClock clock;
    KeptConnection connection;
    MTAIdleTimer::Watch watch;
    Timer().Start(watch, connection.Watched(), 1, kHourMs, false);
    clock.Advance(1h - 1ms);
    EXPECT_TRUE(Timer().Withdraw(watch));
    EXPECT_TRUE(connection.Untouched());
}

TEST(MTAIdleTimerTest, TheClockReachingADeadlineEndsThatConnectionAndNoOther)
{
    testsupport::HeldClock clock;
    KeptConnection early;
    KeptConnection late;
    MTAIdleTimer::Watch earlyWatch;
    MTAIdleTimer::Watch lateWatch;
    // The later deadline first: the timer must wake for the earlier one.
    Timer().Start(lateWatch, late.Watched(), 2, 2 * kHourMs, false);
    Timer().Start(earlyWatch, early.Watched(), 1, kHourMs, false);

    clock.Advance(1h);
    EXPECT_EQ(early.ReceivedUntilEnd(), "QUIT\r\n");
    EXPECT_FALSE(Timer().Withdraw(earlyWatch));
    EXPECT_TRUE(late.Untouched());

    clock.Advance(1h);
    EXPECT_EQ(late.ReceivedUntilEnd(), "QUIT\r\n");
    EXPECT_FALSE(Timer().Withdraw(lateWatch));
}

TEST(MTAIdleTimerTest, OnTheSystemClockADeadlineEndsItsConnection)
{
    KeptConnection connection;
    MTAIdleTimer::Watch watch;
    Timer().Start(watch, connection.Watched(), 1, 1, false);
    EXPECT_EQ(connection.ReceivedUntilEnd(), "QUIT\r\n");
    EXPECT_FALSE(Timer().Withdraw(watch));
}

}  // namespace
