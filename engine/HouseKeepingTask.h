#pragma once
// The periodic clean-up of old rows and the update check. Not built yet:
// Start and Stop do nothing. Used by the service's start-up and shutdown
// thread only.

class HouseKeepingTask {
public:
    // The period between two runs; set before Start.
    void SetPeriod(int milliseconds) { m_periodMs = milliseconds; }
    int GetPeriod() const { return m_periodMs; }

    void Start() {}
    void Stop() {}

private:
    int m_periodMs = 0;
};
