#pragma once
// The one wait for the database's write lock that a stop's writers share
// (SqlLite::SetOneLockWait): while it is on, every thread's wait for the
// lock draws on one budget, spent by the time during which at least one of
// them waited. Two threads that wait side by side spend it once, as the
// clock on the wall does, not once each. The times come from the caller
// (the process's clock), so a test states them.
//
// Thread safety: safe for concurrent use.

#include "framework/Clock.h"

#include <chrono>
#include <mutex>

class LockWaitBudget {
public:
    using Time = fwk::Clock::SteadyTime;
    using Duration = std::chrono::steady_clock::duration;

    // What a waiting thread learns at a look at the lock: whether it may
    // wait on, and whether it is the one to say that the waits have lasted
    // the named time or have spent the budget (each said once).
    struct Look {
        bool waitOn = true;
        bool sayWaiting = false;
        bool saySpent = false;
    };

    LockWaitBudget(Duration budget, Duration namedAfter);

    // On starts the budget afresh from now (a wait under way draws on it
    // from now on); off lets every wait run its own course.
    void Switch(bool on, Time now);
    // A thread's wait for the lock begins, or ends (it has the lock, or
    // gave up). Counted on or off, so a wait under way at the switch counts.
    void Began(Time now);
    void Ended(Time now);
    // A waiting thread looks at the lock again.
    [[nodiscard]] Look Draw(Time now);

private:
    // Under m_lock.
    [[nodiscard]] Duration Spent(Time now) const;

    const Duration m_budget;
    const Duration m_namedAfter;
    std::mutex m_lock;
    bool m_on = false;
    int m_waiters = 0;
    // Since when at least one thread waits (while m_waiters > 0).
    Time m_since{};
    // What the waits ended before m_since spent.
    Duration m_spent{};
    bool m_named = false;
    bool m_over = false;
};
