#pragma once
// The mark that the service is running: a shared flock on a lock file, held
// from construction to destruction. Shared, so a second process is not kept
// from running; a tool that wants to know whether the service runs tries an
// exclusive lock without waiting. A lock that cannot be taken at once is
// logged and changes nothing else. An object belongs to one thread.

#include <string>

class RunningLock {
public:
    explicit RunningLock(const std::string& path);
    ~RunningLock();

    RunningLock(const RunningLock&) = delete;
    RunningLock& operator=(const RunningLock&) = delete;

    bool IsHeld() const { return m_handle >= 0; }

private:
    int m_handle = -1;
};
