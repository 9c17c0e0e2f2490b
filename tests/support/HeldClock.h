#pragma once
// Holds the process's clock (fwk::Clock) while it lives: the time stands
// still until Advance moves it, so a test of windows, ages and deadlines
// moves the clock instead of waiting on the real one. A wait on the clock
// ends when Advance reaches its deadline, or when it is woken as usual; it
// never ends by itself, however long it is held.
//
// The wall time starts at kStart, the steady time where the real one
// stands. Only one may live at a time. Once it is gone, waits on it end at
// once and their callers find the system's clock again.
//
// Safe from any thread: a peer's thread may move the clock a test holds.

#include "framework/Clock.h"

#include <chrono>

namespace testsupport {

class HeldClock {
public:
    // 2024-06-12 11:30:00 UTC: a date no real row carries, and a time of
    // day well away from midnight in the usual time zones.
    static constexpr fwk::Clock::WallTime kStart =
        std::chrono::sys_days{std::chrono::year{2024} / 6 / 12} + std::chrono::hours{11} + std::chrono::minutes{30};

    HeldClock();
    ~HeldClock();
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

    void Advance(std::chrono::nanoseconds step);

    [[nodiscard]] fwk::Clock::WallTime Wall() const;
    [[nodiscard]] fwk::Clock::SteadyTime Steady() const;
    // The wall time as seconds since 1970 UTC.
    [[nodiscard]] std::time_t WallSeconds() const;
};

}  // namespace testsupport
