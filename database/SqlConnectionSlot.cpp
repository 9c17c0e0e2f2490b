#include "database/SqlConnectionSlot.h"

#include "framework/Clock.h"

bool SqlConnectionSlot::Take(std::chrono::steady_clock::time_point deadline)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_holder == self) {
        ++m_holds;
        return true;
    }
    ++m_waiting;
    const bool free =
        fwk::Clock::WaitUntil(m_free, lock, deadline, [&] { return m_holder == std::thread::id(); });
    --m_waiting;
    if (!free) {
        return false;
    }
    m_holder = self;
    m_holds = 1;
    return true;
}

void SqlConnectionSlot::Give(bool transactionOpen)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_holder != std::this_thread::get_id()) {
        return;
    }
    if (transactionOpen && !m_transaction) {
        m_transaction = true;
        return;
    }
    if (!transactionOpen && m_transaction) {
        m_transaction = false;
        --m_holds;
    }
    if (--m_holds > 0) {
        return;
    }
    m_holder = std::thread::id();
    m_holds = 0;
    m_bound = false;
    m_free.notify_one();
}

bool SqlConnectionSlot::HeldHere() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_holder == std::this_thread::get_id();
}

void SqlConnectionSlot::SetBound(bool bound)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_holder == std::this_thread::get_id()) {
        m_bound = bound;
    }
}

bool SqlConnectionSlot::Bound() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bound && m_holder == std::this_thread::get_id();
}

void SqlConnectionSlot::Reset()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_holder = std::thread::id();
    m_holds = 0;
    m_transaction = false;
    m_bound = false;
    m_free.notify_all();
}

int SqlConnectionSlot::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiting;
}
