#pragma once
// The periodic clean-up of the mail store and the update check. Each run
// deletes, from every table that grows with the mail (quarantine, grey
// listing, grey-listing friends, delivered mail, tracking), every row older
// than that table's age, and trims the Bayesian corpus. The update check
// runs at the start and then every 101st run.
//
// The rows go in batches of the remove limit (0: 1,000), each a transaction
// of its own on the writer of the mail rows, so a mail row waits for at
// most one batch. After each batch the task pauses as long as the batch
// took, leaving the database to the other writers and to the write-ahead
// log's checkpoint. A stop ends the run after the batch in progress.
//
// Thread safety: Start belongs to the service's start-up thread; Stop may
// come from any thread, also while a run is in progress; doTaskStart,
// doTask and doTaskEnd run on the task's own thread (or on a test's thread
// when it never started).

#include "framework/ITask.h"
#include "framework/SettingsTable.h"
#include "framework/TaskThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class HouseKeepingTask : public ITask {
public:
    static constexpr int kDefaultPeriodMs = 3600000;
    // The run whose count this is before its raise checks for an update.
    static constexpr int kVersionCheckRun = 100;
    // The batch size when the remove limit sets none.
    static constexpr int kUnlimitedBatch = 1000;
    // The longest wait for the write-ahead log before a batch, in steps.
    static constexpr std::chrono::milliseconds kLogWait{1000};
    static constexpr std::chrono::milliseconds kLogWaitStep{50};

    HouseKeepingTask();
    virtual ~HouseKeepingTask();

    HouseKeepingTask(const HouseKeepingTask&) = delete;
    HouseKeepingTask& operator=(const HouseKeepingTask&) = delete;

    // The period between two runs; set before Start.
    void SetPeriod(int milliseconds) { m_periodMs = milliseconds; }

    // Starts the task thread; a second call does nothing.
    void Start();
    // Ends a run in progress after its current batch, then wakes and ends
    // the task thread and waits for it; harmless when it never started.
    void Stop();

    void doTaskStart() override;
    void doTask() override;
    void doTaskEnd() override {}

    // Deletes the old rows of each table, batch by batch; nothing while
    // switched off.
    void Clean();

    // A moment age days before now, as the tables store their rows' times:
    // UTC "%Y-%m-%d %H:%M:%S".
    [[nodiscard]] static std::string CutOff(double ageDays);

private:
    // Deletes at most limit rows created before the date; answers how many.
    using Remover = int (*)(const std::string& date, int limit);

    void ReadSettings();
    void CheckVersion();
    // Batches until one removes less than a full batch; false when the
    // task stopped first.
    bool Purge(Remover remove, const std::string& cutOff, int batch);
    // Waits that long on the process's clock (fwk::Clock), or until Stop.
    void Pause(std::chrono::steady_clock::duration length);
    // While the write-ahead log has not started over since its last
    // checkpoint (a reader still holds it), waits up to kLogWait for it:
    // batches must not pile onto a log that cannot be cut back.
    void WaitForLog();

    int m_registryVersion = -1;
    int m_configureChanges = -1;
    // The settings, at their defaults until read.
    int m_removeLimit = setting::kHousekeepingRemoveLimit.DefaultInt();
    bool m_enabled = setting::kUseHousekeeping.DefaultFlag();
    int m_periodMs = kDefaultPeriodMs;
    std::unique_ptr<TaskThread> m_thread;
    double m_quarantineDays = setting::kHousekeepingQuaratine.DefaultInt();
    double m_grayListingDays = setting::kHousekeepingGraylisting.DefaultInt();
    double m_friendsDays = setting::kHousekeepingGraylistingFriends.DefaultInt();
    double m_deliveredDays = setting::kHousekeepingDelivered.DefaultInt();
    double m_trackedDays = setting::kHousekeepingTracked.DefaultInt();
    double m_bayesianDays = setting::kHousekeepingBayesian.DefaultInt();
    int m_runCount = 0;
    std::string m_updateHost;
    std::string m_updateFile;
    std::string m_updatePort;
    std::atomic<bool> m_stopping{false};
    std::mutex m_pauseLock;
    std::condition_variable m_pauseWake;
};
