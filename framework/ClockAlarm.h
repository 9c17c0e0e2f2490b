#pragma once
// A signal a poll can wait on (fwk::StopSignal), raised when the process's
// clock (fwk::Clock) reaches a set time: a socket that takes its handle as
// its abandon handle ends its wait at a moment the program keeps on its own
// clock, which a test may hold. While a time is set, a thread of its own
// waits for it.
//
// Thread safety: every function is safe from any thread.

#include "framework/Clock.h"
#include "framework/StopSignal.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace fwk {

class ClockAlarm {
public:
    ClockAlarm() = default;
    ~ClockAlarm();
    ClockAlarm(const ClockAlarm&) = delete;
    ClockAlarm& operator=(const ClockAlarm&) = delete;

    // Raises the signal when the clock reaches when (at once if it has); a
    // time set before is cleared first.
    void Set(Clock::SteadyTime when);
    // No time set, the signal lowered.
    void Clear();
    [[nodiscard]] bool IsRaised() const { return m_signal.IsRaised(); }
    // For a poll (POLLIN); -1 when none could be made.
    [[nodiscard]] int Handle() const { return m_signal.Handle(); }

private:
    // With m_control held: the waiting thread gone, the signal lowered.
    void StopWaiting();
    void Wait(Clock::SteadyTime when);

    // Held by Set and Clear: one waiting thread at a time.
    std::mutex m_control;
    std::thread m_waiter;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_cleared = false;
    StopSignal m_signal;
};

}  // namespace fwk
