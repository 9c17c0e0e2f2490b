#include "framework/ThreadedObject.h"

#include <system_error>
#include <unistd.h>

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
    try {
        std::thread thread([owned = std::move(object)]() mutable { ThreadProc(*owned); });
        thread.detach();
    } catch (const std::system_error&) {
        // The lambda, and with it the object, is gone when the thread could not start.
        return false;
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
