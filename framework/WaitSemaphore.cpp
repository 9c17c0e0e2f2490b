/*
 * Hands out counted units to waiting threads, with the count, the number of waiters and the stop
 * flag all guarded by one mutex. Release and Stop signal the waiters, which recheck the state
 * under the lock. The destructor stops the semaphore too, then stays until LeaveWait reports the
 * last waiter gone.
 */
#include "framework/WaitSemaphore.h"

#include <chrono>

WaitSemaphore::~WaitSemaphore()
{
    // Waiters woken by the stop still need the lock on their way out.
    std::unique_lock<std::mutex> guard(m_lock);
    m_stopped = true;
    m_count = 0;
    m_signal.notify_all();
    m_waitersGone.wait(guard, [this] { return m_waiting == 0; });
}

void WaitSemaphore::LeaveWait()
{
    --m_waiting;
    if (m_stopped && m_waiting == 0) {
        m_waitersGone.notify_all();
    }
}

bool WaitSemaphore::Release(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopped || count <= 0) {
        return true;
    }
    // Comparing with the room left avoids overflowing the sum.
    const int room = kMaximumCount - m_count;
    if (count > room) {
        return true;  // Beyond the maximum: the release has no effect.
    }
    m_count += count;
    if (count == 1) {
        m_signal.notify_one();
    } else {
        // Waiters that find no unit left go back to waiting.
        m_signal.notify_all();
    }
    return true;
}

int WaitSemaphore::Wait()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_stopped) {
        return 0;
    }
    ++m_waiting;
    m_signal.wait(guard, [this] { return m_count > 0 || m_stopped; });
    LeaveWait();
    // A stop has already zeroed the count, so taking a unit would make it negative.
    if (!m_stopped) {
        --m_count;
    }
    return 0;
}

bool WaitSemaphore::Wait(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_stopped) {
        return false;
    }
    ++m_waiting;
    // A negative time polls, like 0.
    const bool signalled = m_signal.wait_for(guard, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                                             [this] { return m_count > 0 || m_stopped; });
    LeaveWait();
    if (signalled && !m_stopped) {
        --m_count;
    }
    return signalled;
}

void WaitSemaphore::Stop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
    m_count = 0;
    m_signal.notify_all();
}

int WaitSemaphore::GetWaiting() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waiting;
}

bool WaitSemaphore::IsStopped() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopped;
}
