#include "framework/WaitSemaphore.h"
#include "tests/support/BoundedWait.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void WaitUntilWaiting(const WaitSemaphore& semaphore, int count)
{
    const auto deadline = Clock::now() + testsupport::kHangGuard;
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
    auto semaphore = std::make_shared<WaitSemaphore>();
    semaphore->Stop();
    semaphore->Stop();  // a second stop finds nothing to do
    // Waits far longer than the hang guard: only returning at once passes.
    EXPECT_TRUE(testsupport::FinishesWithin([semaphore] {
        EXPECT_EQ(semaphore->Wait(), 0);
        EXPECT_FALSE(semaphore->Wait(3600000));
    }));
    semaphore->Release(1);
    EXPECT_FALSE(semaphore->Wait(0));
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
    auto semaphore = std::make_shared<WaitSemaphore>();
    auto elapsed = std::make_shared<Clock::duration>();
    EXPECT_TRUE(testsupport::FinishesWithin([semaphore, elapsed] {
        const auto start = Clock::now();
        EXPECT_FALSE(semaphore->Wait(100));
        *elapsed = Clock::now() - start;
    }));
    EXPECT_GE(*elapsed, 95ms);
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
    // The destruction waits for the waiters to leave; the whole scene runs
    // apart, so a destruction that never ends fails the test.
    auto returned = std::make_shared<std::atomic<int>>(0);
    EXPECT_TRUE(testsupport::FinishesWithin([returned] {
        std::vector<std::thread> waiters;
        {
            WaitSemaphore semaphore;
            for (int i = 0; i < 4; ++i) {
                waiters.emplace_back([&semaphore, returned] {
                    if (semaphore.Wait() == 0) {
                        ++*returned;
                    }
                });
            }
            WaitUntilWaiting(semaphore, 4);
        }
        for (auto& waiter : waiters) {
            waiter.join();
        }
    })) << "the semaphore's end waited for ever";
    EXPECT_EQ(*returned, 4);
}
