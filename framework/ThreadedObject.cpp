#include "framework/ThreadedObject.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace {

// Counts the auto-delete threads from their start until their object is
// gone.
struct AutoDeleteCount {
    std::mutex lock;
    std::condition_variable ended;
    int live = 0;
};

AutoDeleteCount& AutoDeleteThreads()
{
    static AutoDeleteCount count;
    return count;
}

void AutoDeleteThreadStarted()
{
    std::lock_guard<std::mutex> lock(AutoDeleteThreads().lock);
    ++AutoDeleteThreads().live;
}

void AutoDeleteThreadEnded()
{
    AutoDeleteCount& count = AutoDeleteThreads();
    std::lock_guard<std::mutex> lock(count.lock);
    if (--count.live == 0) {
        count.ended.notify_all();
    }
}

}  // namespace

ThreadedObject::~ThreadedObject()
{
    if (!m_autoDelete) {
        m_running = false;
        WaitForThread();
    }
}

unsigned ThreadedObject::CurrentThreadId()
{
    return static_cast<unsigned>(gettid());
}

int ThreadedObject::ThreadProc(ThreadedObject& object)
{
    object.m_threadId = CurrentThreadId();
    int exitCode = 0;
    try {
        exitCode = object.ObjectThreadMethod();
    } catch (...) {
        // Nothing escapes a thread; the method's own handlers logged already.
        exitCode = 0;
    }
    object.m_threadId = 0;
    object.m_running = false;
    return exitCode;
}

bool ThreadedObject::CreateThread()
{
    m_autoDelete = false;
    try {
        m_thread = std::thread([this] { ThreadProc(*this); });
    } catch (const std::system_error&) {
        m_running = false;
        return false;
    }
    return true;
}

bool ThreadedObject::CreateAutoDeleteThread(std::unique_ptr<ThreadedObject> object)
{
    if (!object) {
        return false;
    }
    object->m_autoDelete = true;
    AutoDeleteThreadStarted();
    try {
        std::thread thread([owned = std::move(object)]() mutable {
            ThreadProc(*owned);
            owned.reset();
            AutoDeleteThreadEnded();
        });
        thread.detach();
    } catch (const std::system_error&) {
        // The lambda, and with it the object, is gone when the thread could not start.
        AutoDeleteThreadEnded();
        return false;
    }
    return true;
}

int ThreadedObject::LiveAutoDeleteThreads()
{
    AutoDeleteCount& count = AutoDeleteThreads();
    std::lock_guard<std::mutex> lock(count.lock);
    return count.live;
}

bool ThreadedObject::WaitForAutoDeleteThreads(std::chrono::milliseconds limit)
{
    AutoDeleteCount& count = AutoDeleteThreads();
    std::unique_lock<std::mutex> lock(count.lock);
    return count.ended.wait_for(lock, limit, [&count] { return count.live == 0; });
}

void ThreadedObject::Destroy()
{
    m_running = false;
    if (!m_autoDelete) {
        WaitForThread();
    }
}

void ThreadedObject::WaitForThread()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}
