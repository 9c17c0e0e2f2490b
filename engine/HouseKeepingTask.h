#pragma once
// The periodic clean-up of the mail store and the update check. Each run
// deletes, from every table that grows with the mail (quarantine, grey
// listing, grey-listing friends, delivered mail, tracking), at most the
// remove limit of rows older than that table's age, and trims the Bayesian
// corpus. The update check runs at the start and then every 101st run.
//
// Thread safety: Start and Stop belong to the service's start-up and
// shutdown thread; doTaskStart, doTask and doTaskEnd run on the task's own
// thread (or on a test's thread when it never started).

#include "framework/ITask.h"
#include "framework/TaskThread.h"

#include <memory>
#include <string>

class HouseKeepingTask : public ITask {
public:
    static constexpr int kDefaultPeriodMs = 3600000;
    // The run whose count this is before its raise checks for an update.
    static constexpr int kVersionCheckRun = 100;

    HouseKeepingTask();
    virtual ~HouseKeepingTask();

    HouseKeepingTask(const HouseKeepingTask&) = delete;
    HouseKeepingTask& operator=(const HouseKeepingTask&) = delete;

    // The period between two runs; set before Start.
    void SetPeriod(int milliseconds) { m_periodMs = milliseconds; }
    int GetPeriod() const { return m_periodMs; }

    // Starts the task thread; a second call does nothing.
    void Start();
    // Wakes and ends the task thread and waits for it; harmless when it
    // never started.
    void Stop();

    void doTaskStart() override;
    void doTask() override;
    void doTaskEnd() override {}

    // Deletes one batch of old rows per table; nothing while switched off.
    void Clean();

    // A moment age days before now, as the tables store their rows' times:
    // UTC "%Y-%m-%d %H:%M:%S".
    [[nodiscard]] static std::string CutOff(double ageDays);

private:
    void ReadSettings();
    void CheckVersion();

    int m_registryVersion = -1;
    int m_configureChanges = -1;
    int m_removeLimit = 50;
    bool m_enabled = true;
    int m_periodMs = kDefaultPeriodMs;
    std::unique_ptr<TaskThread> m_thread;
    double m_quarantineDays = 7;
    double m_grayListingDays = 7;
    double m_friendsDays = 35;
    double m_deliveredDays = 7;
    double m_trackedDays = 7;
    double m_bayesianDays = 30;
    int m_runCount = 0;
    std::string m_updateHost;
    std::string m_updateFile;
    std::string m_updatePort;
};
