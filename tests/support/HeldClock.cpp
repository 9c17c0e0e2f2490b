#include "tests/support/HeldClock.h"

#include <list>
#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

// The clock a HeldClock installs. It outlives every HeldClock (a thread may
// still hold it after the test let go), so it is made once per process.
class HeldTime final : public fwk::Clock {
public:
    void Hold(WallTime wall, SteadyTime steady)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (m_held) {
            throw std::logic_error("HeldClock: the clock is held already");
        }
        m_held = true;
        m_wall = wall;
        m_steady = steady;
    }

    void Release()
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_held = false;
        }
        WakeDue();
    }

    void Advance(std::chrono::nanoseconds step)
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_wall += std::chrono::duration_cast<WallTime::duration>(step);
            m_steady += std::chrono::duration_cast<SteadyTime::duration>(step);
        }
        WakeDue();
    }

    WallTime Wall() const override
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_wall;
    }

    SteadyTime Steady() const override
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_steady;
    }

    void Wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, SteadyTime deadline) override
    {
        std::list<Waiter>::iterator self;
        {
            // Registered under the same lock the time is read and moved
            // under: a move after the check finds the waiter listed.
            const std::lock_guard<std::mutex> guard(m_lock);
            if (!m_held || m_steady >= deadline) {
                return;
            }
            self = m_waiters.insert(m_waiters.end(), Waiter{&condition, lock.mutex(), deadline});
        }
        condition.wait(lock);
        // A move may be waking this waiter: it takes the waiter's mutex, so
        // that is let go until the move is done with the entry.
        lock.unlock();
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_woken.wait(guard, [&self] { return self->waking == 0; });
            m_waiters.erase(self);
        }
        lock.lock();
    }

private:
    struct Waiter {
        std::condition_variable* condition;
        std::mutex* mutex;
        SteadyTime deadline;
        int waking = 0;  // under m_lock
    };

    // Wakes the waiters whose deadline the time reached (all of them once
    // released). Each is notified under its own mutex: a waiter between its
    // check and its wait holds it, so the notification cannot come too early.
    void WakeDue()
    {
        std::vector<Waiter*> due;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            for (Waiter& waiter : m_waiters) {
                if (!m_held || waiter.deadline <= m_steady) {
                    ++waiter.waking;
                    due.push_back(&waiter);
                }
            }
        }
        for (Waiter* waiter : due) {
            const std::lock_guard<std::mutex> guard(*waiter->mutex);
            waiter->condition->notify_all();
        }
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            for (Waiter* waiter : due) {
                --waiter->waking;
            }
        }
        m_woken.notify_all();
    }

    mutable std::mutex m_lock;
    std::condition_variable m_woken;
    bool m_held = false;
    WallTime m_wall;
    SteadyTime m_steady;
    std::list<Waiter> m_waiters;
};

HeldTime& Time()
{
    static HeldTime time;
    return time;
}

}  // namespace

HeldClock::HeldClock()
{
    Time().Hold(kStart, std::chrono::steady_clock::now());
    fwk::Clock::Install(&Time());
}

HeldClock::~HeldClock()
{
    fwk::Clock::Install(nullptr);
    Time().Release();
}

void HeldClock::Advance(std::chrono::nanoseconds step)
{
    Time().Advance(step);
}

fwk::Clock::WallTime HeldClock::Wall() const
{
    return Time().Wall();
}

fwk::Clock::SteadyTime HeldClock::Steady() const
{
    return Time().Steady();
}

std::time_t HeldClock::WallSeconds() const
{
    return Time().WallSeconds();
}

}  // namespace testsupport
