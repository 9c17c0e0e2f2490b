#pragma once
// The time as the program reads it: the wall time (dates, stamps, the
// windows and ages stored with rows) and a steady time (intervals,
// deadlines and ages kept in memory, which must not jump when the system's
// date is set). Every reading of the time goes through the process's clock
// (Get), so a test can hold it and move it instead of waiting on the real
// one. A wait on a condition variable until a steady deadline goes through
// it too: a held clock ends the wait when it is moved past the deadline.
//
// The system's clock serves until a test installs its own. Time-outs of
// sockets and the pauses of threads are no readings of the time: they stay
// on the real clock, so a held clock never holds a peer's time-out.
//
// Thread safety: Get, the readings and Wait are safe from any thread.
// Install is for tests; a clock it installs must live until the process
// ends, since a thread may still hold it. Fetch the clock for each reading
// or wait rather than keeping the reference: a test may put another in
// place.

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace fwk {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;

    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    [[nodiscard]] virtual WallTime Wall() const = 0;
    [[nodiscard]] virtual SteadyTime Steady() const = 0;
    // Seconds since 1970 UTC.
    [[nodiscard]] std::time_t WallSeconds() const { return std::chrono::system_clock::to_time_t(Wall()); }

    // Blocks on condition, whose mutex lock holds, until it is notified or
    // the steady time reaches deadline (SteadyTime::max(): no deadline).
    // Like any wait on a condition variable it may end early: the caller
    // checks its state and the time again.
    virtual void Wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, SteadyTime deadline) = 0;

    // Waits on condition until ready() holds (true) or the process's clock
    // reaches deadline first (false).
    template <typename Ready>
    static bool WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                          Ready ready)
    {
        while (!ready()) {
            Clock& clock = Get();
            if (clock.Steady() >= deadline) {
                return false;
            }
            clock.Wait(condition, lock, deadline);
        }
        return true;
    }

    // The process's clock.
    [[nodiscard]] static Clock& Get();
    // Puts clock in place of the process's clock; nullptr puts the system's
    // back. For tests.
    static void Install(Clock* clock);
};

}  // namespace fwk
