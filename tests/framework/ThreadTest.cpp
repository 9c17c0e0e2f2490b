#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/StdException.h"
#include "framework/TaskThread.h"
#include "framework/ThreadedObject.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Contains;

namespace {

class Worker : public ThreadedObject {
public:
    ~Worker() override { Destroy(); }
    int ObjectThreadMethod() override
    {
        while (m_running) {
            ++loops;
            std::this_thread::sleep_for(1ms);
        }
        return 0;
    }
    std::atomic<int> loops{0};
};

class SelfDeleting : public ThreadedObject {
public:
    explicit SelfDeleting(std::atomic<bool>& deleted) : m_deleted(deleted) {}
    ~SelfDeleting() override { m_deleted = true; }
    int ObjectThreadMethod() override { return 0; }

private:
    std::atomic<bool>& m_deleted;
};

class Thrower : public ThreadedObject {
public:
    ~Thrower() override { Destroy(); }
    int ObjectThreadMethod() override { throw StdException("escaped"); }
};

class CountingTask : public ITask {
public:
    void doTaskStart() override { ++starts; }
    void doTask() override
    {
        ++runs;
        if (throwOnRun != 0 && runs == throwOnRun) {
            throw StdException("task failed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
    }
    void doTaskEnd() override { ++ends; }

    std::atomic<int> starts{0};
    std::atomic<int> runs{0};
    std::atomic<int> ends{0};
    int throwOnRun = 0;
    int workMs = 0;
};

}  // namespace

TEST(ThreadedObjectTest, StartsAndStopsCooperatively)
{
    Worker worker;
    ASSERT_TRUE(worker.CreateThread());
    while (worker.loops == 0) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_NE(worker.GetThreadId(), 0u);
    worker.Destroy();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.GetThreadId(), 0u);
}

TEST(ThreadedObjectTest, DestroyWithoutThreadReturnsAtOnce)
{
    EXPECT_TRUE(testsupport::FinishesWithin([] {
        Worker worker;
        worker.Destroy();
    }));
}

TEST(ThreadedObjectTest, AutoDeleteObjectDeletesItself)
{
    std::atomic<bool> deleted{false};
    ASSERT_TRUE(ThreadedObject::CreateAutoDeleteThread(std::make_unique<SelfDeleting>(deleted)));
    EXPECT_TRUE(ThreadedObject::WaitForAutoDeleteThreads(testsupport::kHangGuard));
    EXPECT_TRUE(deleted);
}

TEST(ThreadedObjectTest, EscapingExceptionEndsOnlyTheThread)
{
    Thrower thrower;
    ASSERT_TRUE(thrower.CreateThread());
    thrower.Destroy();
    EXPECT_FALSE(thrower.IsRunning());
}

namespace {

// Waits until the count reaches at least the value; false at the hang guard.
bool WaitForCount(const std::atomic<int>& count, int value)
{
    const auto deadline = Clock::now() + testsupport::kHangGuard;
    while (count < value && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return count >= value;
}

}  // namespace

TEST(TaskThreadTest, RunsOncePerPeriod)
{
    constexpr auto kPeriod = 100ms;
    CountingTask task;
    task.workMs = 10;
    TaskThread thread(task, static_cast<int>(kPeriod.count()));
    const auto start = Clock::now();
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(WaitForCount(task.runs, 3));
    // Never sooner than a period apart: the third run ends three periods in.
    EXPECT_GE(Clock::now() - start, 3 * kPeriod);
    thread.Destroy();
    EXPECT_EQ(task.starts, 1);
    EXPECT_EQ(task.ends, 1);
}

TEST(TaskThreadTest, DestroyDoesNotWaitOutAPeriod)
{
    auto task = std::make_shared<CountingTask>();
    auto thread = std::make_shared<TaskThread>(*task, 3600000);
    ASSERT_TRUE(thread->CreateThread());
    ASSERT_TRUE(WaitForCount(task->starts, 1));
    EXPECT_TRUE(testsupport::FinishesWithin([task, thread] { thread->Destroy(); }));
    EXPECT_EQ(task->runs, 0);
    EXPECT_EQ(task->ends, 1);
}

TEST(TaskThreadTest, SurvivesAnExceptionInOneRun)
{
    testsupport::TempDir dir;
    fwk::Logger::SetSettings(dir.Path(), 0, false, false);
    CountingTask task;
    task.throwOnRun = 1;
    TaskThread thread(task, 20);
    ASSERT_TRUE(thread.CreateThread());
    EXPECT_TRUE(WaitForCount(task.runs, 3));
    thread.Destroy();
    EXPECT_EQ(task.ends, 1);
    EXPECT_THAT(testsupport::ReadLines(fwk::LogFile::GetFileName()),
                Contains("Error: TaskThread::StdException - task failed"));
    fwk::Logger::SetSettings("", 1, true, true);
}
