#include "framework/ThreadedObject.h"

#include <openssl/crypto.h>
#include <system_error>
#include <unistd.h>

namespace {

// The auto-delete threads from their start until their object is gone. A
// plain atomic: nothing to destroy at exit while a detached thread may still
// count down.
std::atomic<int> g_liveAutoDeleteThreads{0};
constexpr auto kAutoDeletePollInterval = std::chrono::milliseconds(10);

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
    // Asked for every log line: one system call per thread is enough.
    thread_local const unsigned id = static_cast<unsigned>(gettid());
    return id;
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
    ++g_liveAutoDeleteThreads;
    try {
        std::thread thread([owned = std::move(object)]() mutable {
            ThreadProc(*owned);
            owned.reset();
            // Nobody joins this thread: what it holds of OpenSSL (the random
            // generator a session id or TLS used) goes before it counts as
            // gone, or a process that ends once the count is 0 could end
            // before the thread's exit handlers free it.
            OPENSSL_thread_stop();
            --g_liveAutoDeleteThreads;
        });
        thread.detach();
    } catch (const std::system_error&) {
        // The lambda, and with it the object, is gone when the thread could not start.
        --g_liveAutoDeleteThreads;
        return false;
    }
    return true;
}

int ThreadedObject::LiveAutoDeleteThreads()
{
    return g_liveAutoDeleteThreads.load();
}

bool ThreadedObject::WaitForAutoDeleteThreads(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (g_liveAutoDeleteThreads.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kAutoDeletePollInterval);
    }
    return true;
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
