#pragma once
// A value with its own lock, starting at 0. The process-wide counts and id
// counters are Counter<int>. Safe for concurrent use.

#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"

template <class T>
class Counter {
public:
    Counter() = default;
    virtual ~Counter() = default;

    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // Adds one and answers the new value, so an id can be drawn in one step.
    T Increment()
    {
        MutexWrite lock(m_lock);
        return ++m_value;
    }

    T Decrement()
    {
        MutexWrite lock(m_lock);
        return --m_value;
    }

    T Get() const
    {
        MutexRead lock(m_lock);
        return m_value;
    }

    void Set(T value)
    {
        MutexWrite lock(m_lock);
        m_value = value;
    }

private:
    mutable MutexReadWriteInstance m_lock;
    T m_value{};
};
