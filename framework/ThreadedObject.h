#pragma once
// One operating-system thread per object, running its ObjectThreadMethod.
// Stopping is cooperative: Destroy clears the running flag, which the method
// polls between waits that a stop request ends, and then joins the thread.
//
// Owned threads: the owner calls CreateThread and later Destroy, from another
// thread, before the object is destroyed (the destructor joins as a last
// resort, but by then the subclass is gone).
// Auto-delete threads: handed over with CreateAutoDeleteThread; the thread
// owns its object and deletes it when the method returns. Nobody joins
// them, but shutdown can wait until none is left (WaitForAutoDeleteThreads)
// before it takes down what they use.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

class ThreadedObject {
public:
    ThreadedObject() = default;
    virtual ~ThreadedObject();

    ThreadedObject(const ThreadedObject&) = delete;
    ThreadedObject& operator=(const ThreadedObject&) = delete;

    // The thread's work. Returns the exit code (0 throughout the system).
    virtual int ObjectThreadMethod() = 0;

    // Starts the thread. False, with running cleared, when it cannot be made.
    virtual bool CreateThread();

    // Starts the thread of an object that then owns itself.
    static bool CreateAutoDeleteThread(std::unique_ptr<ThreadedObject> object);
    // Auto-delete threads whose object is not yet deleted or that still
    // hold per-thread library state (OpenSSL's).
    static int LiveAutoDeleteThreads();
    // Waits until no auto-delete thread is left, at most limit. True when
    // none is.
    static bool WaitForAutoDeleteThreads(std::chrono::milliseconds limit);

    // Asks the thread to stop and, unless auto-delete, waits for it to end.
    // Never call it from the thread itself on an owned thread.
    virtual void Destroy();

    bool IsRunning() const { return m_running.load(); }
    // The operating-system id of the live thread, 0 when none is known.
    unsigned GetThreadId() const { return m_threadId.load(); }

    // The calling thread's operating-system id.
    static unsigned CurrentThreadId();

protected:
    std::atomic<bool> m_running{true};

private:
    static int ThreadProc(ThreadedObject& object);
    void WaitForThread();

    std::thread m_thread;
    bool m_autoDelete = false;
    std::atomic<unsigned> m_threadId{0};
};
