#pragma once
// Scoped lock on a MutexInstance (or MutexReadWriteInstance). Acquire and
// Release may also be called by hand; the destructor releases whatever this
// object still holds.

#include "framework/MutexInstance.h"

class Mutex {
public:
    explicit Mutex(MutexInstance& instance, bool lockNow = true) : m_instance(instance)
    {
        if (lockNow) {
            Acquire();
        }
    }

    ~Mutex()
    {
        if (m_locked) {
            Release();
        }
    }

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Acquire()
    {
        m_instance.Lock();
        m_locked = true;
    }

    void Release()
    {
        m_locked = false;
        m_instance.Unlock();
    }

private:
    MutexInstance& m_instance;
    bool m_locked = false;
};
