#pragma once
// Base of every object shared between threads. The count starts at 0; a
// Pointer<T> adopts the object, and the last Pointer<T> to let go deletes it
// through the virtual destructor. Never delete an adopted object directly.

#include <atomic>

class RefCount {
public:
    RefCount() = default;
    virtual ~RefCount() = default;

    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;

    void AddRef() const { m_count.fetch_add(1, std::memory_order_relaxed); }

    void Release() const
    {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    int GetRefCount() const { return m_count.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int> m_count{0};
};
