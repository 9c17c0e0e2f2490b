#include "database/LockWaitBudget.h"

#include <algorithm>
#include <utility>

LockWaitBudget::LockWaitBudget(Duration budget, Duration namedAfter) : m_budget(budget), m_namedAfter(namedAfter)
{
}

void LockWaitBudget::Switch(bool on, Time now)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_on = on;
    m_since = now;
    m_spent = {};
    m_named = false;
    m_over = false;
}

void LockWaitBudget::Began(Time now)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_waiters++ == 0) {
        m_since = now;
    }
}

void LockWaitBudget::Ended(Time now)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_waiters == 0) {
        return;
    }
    if (--m_waiters == 0) {
        m_spent += std::max(now - m_since, Duration{});
    }
}

LockWaitBudget::Duration LockWaitBudget::Spent(Time now) const
{
    // Threads read the time before they take the lock: a later one may
    // bring an earlier time.
    return m_spent + (m_waiters > 0 ? std::max(now - m_since, Duration{}) : Duration{});
}

LockWaitBudget::Look LockWaitBudget::Draw(Time now)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    Look look;
    if (!m_on) {
        return look;
    }
    const Duration spent = Spent(now);
    if (!m_named && spent >= m_namedAfter) {
        m_named = true;
        look.sayWaiting = true;
    }
    if (spent < m_budget) {
        return look;
    }
    look.waitOn = false;
    look.saySpent = !std::exchange(m_over, true);
    return look;
}
