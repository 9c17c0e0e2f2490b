#pragma once
// Scoped write lock: holds the instance's exclusive mutex for its lifetime.

#include "framework/MutexReadWriteInstance.h"

class MutexWrite {
public:
    explicit MutexWrite(MutexReadWriteInstance& instance) : m_instance(instance) { m_instance.Lock(); }
    ~MutexWrite() { m_instance.Unlock(); }

    MutexWrite(const MutexWrite&) = delete;
    MutexWrite& operator=(const MutexWrite&) = delete;

private:
    MutexReadWriteInstance& m_instance;
};
