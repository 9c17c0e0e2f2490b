#include "framework/WaitSemaphore.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void WaitUntilWaiting(const WaitSemaphore& semaphore, int count)
{
    const auto deadline = Clock::now() + 5s;
    while (semaphore.GetWaiting() < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(semaphore.GetWaiting(), count);
}

}  // namespace

TEST(WaitSemaphoreTest, StopWakesEveryWaiter)
{
    WaitSemaphore semaphore;
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(semaphore.Wait(), 0);
            ++returned;
        });
    }
    WaitUntilWaiting(semaphore, 3);
    semaphore.Stop();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(returned, 3);
    EXPECT_TRUE(semaphore.IsStopped());
    EXPECT_EQ(semaphore.GetWaiting(), 0);
}

TEST(WaitSemaphoreTest, WaitAfterStopReturnsAtOnce)
{
    WaitSemaphore semaphore;
    semaphore.Stop();
    semaphore.Stop();  // a second stop finds nothing to do
    const auto start = Clock::now();
    EXPECT_EQ(semaphore.Wait(), 0);
    EXPECT_FALSE(semaphore.Wait(10000));
    EXPECT_LT(Clock::now() - start, 1s);
    semaphore.Release(1);
    EXPECT_FALSE(semaphore.Wait(0));
}

TEST(WaitSemaphoreTest, UnitReleasedBeforeWaitIsTakenAtOnce)
{
    WaitSemaphore semaphore;
    EXPECT_TRUE(semaphore.Release(1));
    EXPECT_TRUE(semaphore.Wait(1000));
    EXPECT_FALSE(semaphore.Wait(0));
}

TEST(WaitSemaphoreTest, TimedWaitRunsOut)
{
    WaitSemaphore semaphore;
    const auto start = Clock::now();
    EXPECT_FALSE(semaphore.Wait(100));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 95ms);
    EXPECT_LT(elapsed, 2s);
}

TEST(WaitSemaphoreTest, ReleaseBeyondMaximumIsLost)
{
    WaitSemaphore semaphore;
    semaphore.Release(WaitSemaphore::kMaximumCount);
    semaphore.Release(1);
    int taken = 0;
    while (semaphore.Wait(0)) {
        ++taken;
    }
    EXPECT_EQ(taken, WaitSemaphore::kMaximumCount);
}

TEST(WaitSemaphoreTest, DestroyedWhileThreadsWait)
{
    std::vector<std::thread> waiters;
    {
        WaitSemaphore semaphore;
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&semaphore] { semaphore.Wait(); });
        }
        WaitUntilWaiting(semaphore, 4);
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
}
