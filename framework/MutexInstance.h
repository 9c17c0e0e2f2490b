#pragma once
// A process-local recursive mutex: the thread that holds it may lock it
// again and must release it as many times. Held through the scoped lock
// objects Mutex, MutexRead and MutexWrite, never locked by hand elsewhere.

#include <mutex>

class MutexInstance {
public:
    MutexInstance() = default;
    virtual ~MutexInstance() = default;

    MutexInstance(const MutexInstance&) = delete;
    MutexInstance& operator=(const MutexInstance&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};
