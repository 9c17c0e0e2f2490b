#include "service/ThreadedObjectManager.h"
#include "tests/support/BoundedWait.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Records what happens to each worker, numbered in creation order.
struct Journal {
    std::mutex lock;
    std::vector<std::string> events;
    int created = 0;
    std::atomic<int> running{0};

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        events.clear();
        created = 0;
    }
};

Journal journal;

class Worker : public ThreadedObject {
public:
    Worker() : m_index(journal.created++) {}
    ~Worker() override { journal.Add("deleted " + std::to_string(m_index)); }

    int ObjectThreadMethod() override
    {
        ++journal.running;
        while (m_running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --journal.running;
        return 0;
    }

    void Destroy() override
    {
        journal.Add("stop " + std::to_string(m_index));
        ThreadedObject::Destroy();
    }

private:
    int m_index;
};

void WaitUntilRunning(int count)
{
    // A hang guard only.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangGuard;
    while (journal.running.load() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ThreadedObjectManagerTest, StopAllStopsAndDeletesTheNewestFirst)
{
    journal.Reset();
    ThreadedObjectManager<Worker> pool;
    pool.CreateAndStart(3);
    WaitUntilRunning(3);
    EXPECT_EQ(journal.running.load(), 3);
    EXPECT_EQ(pool.GetCount(), 3u);
    EXPECT_EQ(pool.GetRunningCount(), 3u);

    pool.StopAll();

    EXPECT_EQ(journal.running.load(), 0);
    EXPECT_EQ(pool.GetRunningCount(), 0u);
    EXPECT_THAT(journal.events, ElementsAre("stop 2", "deleted 2", "stop 1", "deleted 1", "stop 0", "deleted 0"));
    pool.StopAll();
    EXPECT_EQ(journal.events.size(), 6u);
}

TEST(ThreadedObjectManagerTest, CountZeroCreatesNothing)
{
    journal.Reset();
    ThreadedObjectManager<Worker> pool;
    pool.CreateAndStart(0);
    EXPECT_EQ(journal.created, 0);
    EXPECT_EQ(pool.GetRunningCount(), 0u);
    pool.StopAll();
    EXPECT_THAT(journal.events, IsEmpty());
}

TEST(ThreadedObjectManagerTest, DestructorStopsWhatIsLeft)
{
    journal.Reset();
    {
        ThreadedObjectManager<Worker> pool;
        pool.CreateAndStart(2);
        WaitUntilRunning(2);
    }
    EXPECT_EQ(journal.running.load(), 0);
    EXPECT_THAT(journal.events, ElementsAre("stop 1", "deleted 1", "stop 0", "deleted 0"));
}

}  // namespace
