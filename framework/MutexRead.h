#pragma once
// Scoped read lock: holds the instance's exclusive mutex for its lifetime.

#include "framework/MutexReadWriteInstance.h"

class MutexRead {
public:
    explicit MutexRead(MutexReadWriteInstance& instance) : m_instance(instance) { m_instance.Lock(); }
    ~MutexRead() { m_instance.Unlock(); }

    MutexRead(const MutexRead&) = delete;
    MutexRead& operator=(const MutexRead&) = delete;

private:
    MutexReadWriteInstance& m_instance;
};
