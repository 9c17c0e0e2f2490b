#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/StdException.h"
#include "framework/TaskThread.h"
#include "framework/ThreadedObject.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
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
    Worker worker;
    const auto start = Clock::now();
    worker.Destroy();
    EXPECT_LT(Clock::now() - start, 100ms);
}

TEST(ThreadedObjectTest, AutoDeleteObjectDeletesItself)
{
    std::atomic<bool> deleted{false};
    ASSERT_TRUE(ThreadedObject::CreateAutoDeleteThread(std::make_unique<SelfDeleting>(deleted)));
    const auto deadline = Clock::now() + 5s;
    while (!deleted && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(deleted);
}

TEST(ThreadedObjectTest, EscapingExceptionEndsOnlyTheThread)
{
    Thrower thrower;
    ASSERT_TRUE(thrower.CreateThread());
    thrower.Destroy();
    EXPECT_FALSE(thrower.IsRunning());
}

TEST(TaskThreadTest, RunsOncePerPeriodAndStopsWithinOneRun)
{
    CountingTask task;
    task.workMs = 10;
    TaskThread thread(task, 100);
    ASSERT_TRUE(thread.CreateThread());
    std::this_thread::sleep_for(560ms);
    const auto start = Clock::now();
    thread.Destroy();
    EXPECT_LT(Clock::now() - start, 90ms) << "Destroy must not wait out a period";
    EXPECT_EQ(task.starts, 1);
    EXPECT_GE(task.runs, 3);
    EXPECT_LE(task.runs, 6);
    EXPECT_EQ(task.ends, 1);
}

TEST(TaskThreadTest, SurvivesAnExceptionInOneRun)
{
    testsupport::TempDir dir;
    fwk::Logger::SetSettings(dir.Path(), 0, false, false);
    CountingTask task;
    task.throwOnRun = 1;
    TaskThread thread(task, 20);
    ASSERT_TRUE(thread.CreateThread());
    const auto deadline = Clock::now() + 5s;
    while (task.runs < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    thread.Destroy();
    EXPECT_GE(task.runs, 3);
    EXPECT_EQ(task.ends, 1);
    EXPECT_THAT(testsupport::ReadLines(fwk::LogFile::GetFileName()),
                Contains("Error: TaskThread::StdException - task failed"));
    fwk::Logger::SetSettings("", 1, true, true);
}
