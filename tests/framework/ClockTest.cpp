// Waits on the process's clock: on the system's, a deadline ends the wait
// in real time and a notification ends one without a deadline; on a held
// clock, only the clock moved to the deadline (or a notification) ends it,
// and a wait on a held clock that goes away goes on on the system's.

#include "framework/Clock.h"
#include "framework/ClockAlarm.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HeldClock.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;
using testsupport::CallOnThread;

// A condition variable and the state it tells of, shared with the waiting
// thread.
struct Signal {
    std::mutex lock;
    std::condition_variable changed;
    bool raised = false;

    // Waits until raised or the deadline; answers whether it was raised.
    bool WaitUntil(fwk::Clock::SteadyTime deadline)
    {
        std::unique_lock<std::mutex> held(lock);
        return fwk::Clock::WaitUntil(changed, held, deadline, [this] { return raised; });
    }

    void Raise()
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            raised = true;
        }
        changed.notify_all();
    }
};

TEST(ClockTest, OnTheSystemClockADeadlineEndsAWaitAndANotificationOneWithout)
{
    auto signal = std::make_shared<Signal>();
    const fwk::Clock::SteadyTime deadline = fwk::Clock::Get().Steady() + 20ms;
    EXPECT_FALSE(signal->WaitUntil(deadline));
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);

    const CallOnThread<bool> waiting([signal] { return signal->WaitUntil(fwk::Clock::SteadyTime::max()); });
    ASSERT_TRUE(waiting.WaitUntilBlocked());
    signal->Raise();
    EXPECT_EQ(waiting.Wait(), true);
}

TEST(ClockTest, OnAHeldClockOnlyTheClockReachingTheDeadlineOrANotificationEndsAWait)
{
    testsupport::HeldClock clock;
    auto signal = std::make_shared<Signal>();
    // A deadline the real time never reaches within the hang guard.
    const fwk::Clock::SteadyTime deadline = clock.Steady() + 1h;
    const CallOnThread<bool> timed([signal, deadline] { return signal->WaitUntil(deadline); });
    ASSERT_TRUE(timed.WaitUntilBlocked());
    clock.Advance(1h - 1ms);
    EXPECT_TRUE(timed.WaitUntilBlocked()) << "ended before its deadline";
    clock.Advance(1ms);
    EXPECT_EQ(timed.Wait(), false);

    const fwk::Clock::SteadyTime far = clock.Steady() + 1h;
    const CallOnThread<bool> notified([signal, far] { return signal->WaitUntil(far); });
    ASSERT_TRUE(notified.WaitUntilBlocked());
    signal->Raise();
    EXPECT_EQ(notified.Wait(), true);
}

TEST(ClockTest, AWaitOnAHeldClockThatGoesAwayGoesOnOnTheSystemClock)
{
    auto signal = std::make_shared<Signal>();
    std::optional<CallOnThread<bool>> waiting;
    {
        testsupport::HeldClock clock;
        const fwk::Clock::SteadyTime deadline = clock.Steady() + 10ms;
        waiting.emplace([signal, deadline] { return signal->WaitUntil(deadline); });
        ASSERT_TRUE(waiting->WaitUntilBlocked());
    }
    EXPECT_EQ(waiting->Wait(), false) << "the real time passed its deadline";
}

// An alarm rises when the held clock reaches its time and never before;
// clearing it or setting another time lowers it, and a time already past
// raises it at once.
TEST(ClockTest, AnAlarmRisesWhenTheClockReachesItsTime)
{
    testsupport::HeldClock clock;
    fwk::ClockAlarm alarm;
    alarm.Set(clock.Steady() + 1h);
    clock.Advance(1h - 1ms);
    EXPECT_FALSE(alarm.IsRaised());
    clock.Advance(1ms);
    EXPECT_TRUE(testsupport::WaitUntil([&alarm] { return alarm.IsRaised(); }));
    alarm.Set(clock.Steady() + 1h);
    EXPECT_FALSE(alarm.IsRaised());

    alarm.Clear();
    alarm.Set(clock.Steady() - 1ms);
    EXPECT_TRUE(testsupport::WaitUntil([&alarm] { return alarm.IsRaised(); }));
    alarm.Clear();
    EXPECT_FALSE(alarm.IsRaised());
}

}  // namespace
