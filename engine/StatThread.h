#pragma once
// The statistics collector. Any thread counts an event (Increment,
// Decrement) by an atomic add to the statistic's pending count; one
// statistics thread takes the pending counts into the current counters, at
// most a few times a second, woken by the first increment after each take.
// About once a period its task thread raises a report flag; the next
// increments taken then trigger a report first: the current counts are
// added to the running day's totals, a report line is logged and the
// counters start again at zero. A quiet period writes nothing. When the
// thread stops, what is still pending is counted and reported once more,
// so a stop loses no count.
//
// The counters, the totals, the names and the running date are one
// process-wide set, shared by every StatThread object. ZarnStatThread adds
// the storing of the day's totals.
//
// A mail's counts are made over its whole judging but belong together: a
// CountsTogether on the judging thread holds them and records them at its
// end in one step, which a take sees whole or not at all, so no view of
// the counters shows a mail processed without its verdict.
//
// Thread safety: Increment, Decrement, RegisterStat and GetStats are safe
// from any thread; counting never waits for a report. Only the statistics
// thread changes the counters after registration, under the stats lock.
// CreateThread and Destroy are for the owner's thread.

#include "engine/Statistics.h"
#include "framework/ITask.h"
#include "framework/MutexReadWriteInstance.h"
#include "framework/TaskThread.h"
#include "framework/ThreadedObject.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

class StatThread : public ThreadedObject, public ITask {
public:
    static constexpr int kReportPeriodMs = 60000;

    // While one lives, the counts its thread makes are held, and recorded
    // together when it ends. One inside another adds to the outer one.
    class CountsTogether {
    public:
        CountsTogether();
        ~CountsTogether();
        CountsTogether(const CountsTogether&) = delete;
        CountsTogether& operator=(const CountsTogether&) = delete;

        // Holds one count (id, step); false when none is open on this thread.
        static bool Hold(int id, int step);

    private:
        bool m_outermost;
        std::vector<std::pair<int, int>> m_steps;
    };

    using NameMap = std::map<int, std::string>;
    using CountMap = std::map<int, int>;

    explicit StatThread(int reportPeriodMs = kReportPeriodMs);
    ~StatThread() override;

    // Takes counts again (a stop refuses them) and starts the thread.
    bool CreateThread() override;
    int ObjectThreadMethod() override;
    // Refuses further counts, wakes the thread and waits for it.
    void Destroy() override;

    virtual void updateEnvironment();
    // Makes the report when one is due.
    virtual void DoStatReport();
    // Starts a new running day when the local date has moved on.
    virtual void ClearTotals();

    void doTaskStart() override {}
    // Raises the report flag.
    void doTask() override;
    void doTaskEnd() override {}

    // The next id (0 for the first), with its counters at zero. An empty
    // name registers nothing and answers 0.
    static int RegisterStat(const std::string& name);
    static void Increment(int id);
    static void Decrement(int id);
    static void Increment(StatId id) { Increment(static_cast<int>(id)); }
    static void Decrement(StatId id) { Decrement(static_cast<int>(id)); }
    // Copies of the names, the counts since the last report and the running
    // day's totals up to it.
    static void GetStats(NameMap& names, CountMap& current, CountMap& totals);

protected:
    struct Counters {
        NameMap names;
        CountMap current;
        CountMap totals;
        // The local date ("%Y-%m-%d") the totals belong to.
        std::string runningDate;
    };

    // The shared set; use it only while holding StatsLock().
    static Counters& SharedCounters();
    static MutexReadWriteInstance& StatsLock();
    static bool IsReportDue();
    static void LowerReportDue();
    // Adds each current count to its total and zeroes it. Answers the report
    // line ("name = total - count, " per statistic) and sets totalsText to
    // the totals in id order separated by ";".
    static std::string AddUpCounters(Counters& counters, std::string& totalsText);

    // Today's local date, "%Y-%m-%d".
    virtual std::string Today() const;

private:
    // One pass of the thread's loop.
    void CountNext();
    // After the stop: counts what is still pending and reports it.
    void FinalReport();
    // Moves the pending counts into the current ones.
    static void TakePending();
    // Adds step to a registered statistic's current count; the caller holds
    // the stats lock.
    static void Count(int id, int step);

    TaskThread m_task;
    int m_configVersion = 0;
};
