#pragma once
// A counting semaphore (at most 10000 pending units) that can be stopped.
// Stop wakes every waiter and makes every later Wait return at once; there
// is no way back. Safe for concurrent use.

#include <condition_variable>
#include <mutex>

class WaitSemaphore {
public:
    static constexpr int kMaximumCount = 10000;

    WaitSemaphore() = default;
    ~WaitSemaphore();

    WaitSemaphore(const WaitSemaphore&) = delete;
    WaitSemaphore& operator=(const WaitSemaphore&) = delete;

    // Adds units, waking up to that many waiters. Units beyond the maximum,
    // or after Stop, are lost. Always answers true.
    bool Release(int count = 1);

    // Waits without limit for one unit. Returns 0 at once when stopped; a
    // caller that must tell a stop from a unit asks IsStopped afterwards.
    int Wait();

    // Waits at most ms milliseconds (0 polls). False at once when stopped;
    // otherwise true exactly when a unit, or the wake-up of a Stop, came in time.
    bool Wait(int ms);

    void Stop();

    int GetWaiting() const;
    bool IsStopped() const;

private:
    void LeaveWait();

    mutable std::mutex m_lock;
    std::condition_variable m_signal;
    std::condition_variable m_waitersGone;
    int m_count = 0;
    int m_waiting = 0;
    bool m_stopped = false;
};
