/*
 * Runs one thread per set time, which sleeps on the process's clock and raises the signal if it is
 * not cleared first. Set and Clear both go through StopWaiting, which joins that thread before
 * anything new starts.
 */
#include "framework/ClockAlarm.h"

namespace fwk {

ClockAlarm::~ClockAlarm()
{
    Clear();
}

void ClockAlarm::Set(Clock::SteadyTime when)
{
    const std::lock_guard<std::mutex> control(m_control);
    StopWaiting();
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_cleared = false;
    }
    m_waiter = std::thread([this, when] { Wait(when); });
}

void ClockAlarm::Clear()
{
    const std::lock_guard<std::mutex> control(m_control);
    StopWaiting();
}

void ClockAlarm::StopWaiting()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // Changed under m_lock, so the waiter cannot miss it between testing the flag and
        // blocking.
        m_cleared = true;
    }
    m_changed.notify_all();
    if (m_waiter.joinable()) {
        m_waiter.join();
    }
    // Lowered once no thread is left to raise it.
    m_signal.Lower();
}

void ClockAlarm::Wait(Clock::SteadyTime when)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!Clock::WaitUntil(m_changed, lock, when, [this] { return m_cleared; })) {
        m_signal.Raise();
    }
}

}  // namespace fwk
