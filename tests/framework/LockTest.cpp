#include "framework/Counter.h"
#include "framework/Mutex.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/Pointer.h"
#include "framework/RefCount.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/ThreadState.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

TEST(MutexTest, ReadLocksExcludeEachOther)
{
    MutexReadWriteInstance instance;
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> secondEntered{false};
    std::thread second;
    {
        MutexRead first(instance);
        second = std::thread([&] {
            waiter = testsupport::KernelThreadId();
            MutexRead lock(instance);
            secondEntered = true;
        });
        while (waiter == 0) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(testsupport::WaitUntilBlocked(waiter)) << "the second reader did not wait";
        EXPECT_FALSE(secondEntered);
    }
    second.join();
    EXPECT_TRUE(secondEntered);
}

TEST(MutexTest, WriterMayTakeReadLockAgain)
{
    auto instance = std::make_shared<MutexReadWriteInstance>();
    EXPECT_TRUE(testsupport::FinishesWithin([instance] {
        MutexWrite write(*instance);
        MutexRead read(*instance);
    })) << "a writer taking the read lock waited for itself";
    // Both were released: another thread writes.
    EXPECT_TRUE(testsupport::FinishesWithin([instance] { MutexWrite write(*instance); }));
}

TEST(MutexTest, LockNowFalseNeitherLocksNorUnlocks)
{
    MutexInstance instance;
    {
        Mutex idle(instance, false);
    }
    std::atomic<bool> entered{false};
    std::thread other([&] {
        Mutex lock(instance);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

TEST(MutexTest, ManualAcquireIsReleasedByDestructor)
{
    auto instance = std::make_shared<MutexInstance>();
    {
        Mutex lock(*instance, false);
        lock.Acquire();
    }
    EXPECT_TRUE(testsupport::FinishesWithin([instance] { Mutex lock(*instance); })) << "the lock was kept";
}

TEST(CounterTest, ConcurrentIncrementsAreAllCounted)
{
    Counter<int> counter;
    auto add = [&] {
        for (int i = 0; i < 1000; ++i) {
            counter.Increment();
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(counter.Get(), 2000);
    counter.Set(7);
    EXPECT_EQ(counter.Increment(), 8);
}

namespace {

struct Tracked : RefCount {
    explicit Tracked(int& deletions) : m_deletions(deletions) {}
    ~Tracked() override { ++m_deletions; }
    int& m_deletions;
};

}  // namespace

TEST(PointerTest, NullPointerCopiesTouchNothing)
{
    Pointer<Tracked> empty;
    Pointer<Tracked> copy(empty);
    Pointer<Tracked> assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.IsNull());
    EXPECT_FALSE(static_cast<bool>(copy));
}

TEST(PointerTest, LastOfThreeCopiesDeletes)
{
    int deletions = 0;
    auto first = std::make_unique<Pointer<Tracked>>(MakePointer<Tracked>(deletions));
    auto second = std::make_unique<Pointer<Tracked>>(*first);
    Pointer<Tracked> third = *second;
    EXPECT_EQ(third->GetRefCount(), 3);
    first.reset();
    second.reset();
    EXPECT_EQ(deletions, 0);
    third = Pointer<Tracked>();
    EXPECT_EQ(deletions, 1);
}

TEST(PointerTest, SelfAssignmentAndMoveKeepCountRight)
{
    int deletions = 0;
    Pointer<Tracked> p = MakePointer<Tracked>(deletions);
    Pointer<Tracked>& alias = p;
    p = alias;
    EXPECT_EQ(p->GetRefCount(), 1);
    Pointer<Tracked> moved(std::move(p));
    EXPECT_TRUE(p.IsNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved->GetRefCount(), 1);
    moved = nullptr;
    EXPECT_EQ(deletions, 1);
}

TEST(PointerTest, CopiesDroppedOnManyThreadsDeleteOnce)
{
    int deletions = 0;
    {
        Pointer<Tracked> shared = MakePointer<Tracked>(deletions);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([shared] {
                for (int i = 0; i < 10000; ++i) {
                    Pointer<Tracked> copy = shared;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(shared->GetRefCount(), 1);
    }
    EXPECT_EQ(deletions, 1);
}
