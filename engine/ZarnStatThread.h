#pragma once
// The statistics thread the service runs: the collector of StatThread,
// which also names the statistics in the statistics table, keeps the running day's totals in the setting `todays_totals`
// (so a restart on the same day resumes them) and, at the first report of
// a new local day, writes the finished day's totals into the statistics
// table, one row per statistic dated with that day.
//
// Thread safety: as StatThread; the last totals text belongs to the
// statistics thread.

#include "engine/StatThread.h"

#include <string>

class ZarnStatThread : public StatThread {
public:
    using StatThread::StatThread;
    ~ZarnStatThread() override;

    // Registers the ten statistics of Statistics.h in id order, each named
    // in the statistics table; only the first call counts. Start-up calls
    // it after the database is open, before anything listens. Throws
    // SQLiteException when a name cannot be written.
    static void RegisterStats();

    // Restores the running day's totals from `todays_totals`.
    void updateEnvironment() override;
    // The report of StatThread, then the totals stored in `todays_totals`.
    void DoStatReport() override;
    // Closes the running day into the statistics table when the local date
    // has moved on; the first call after the start only notes the date.
    void ClearTotals() override;
    // Sets the totals from a text of decimal integers separated by ";", in
    // id order; a field that is not a number leaves its total at 0.
    void SetTotals(const std::string& text);

private:
    // Registers the statistic with the collector and names it in the
    // statistics table; answers its id.
    static int RegisterStat(const std::string& name);
    // One row per statistic, dated date, all in one transaction.
    static void CloseDay(const Counters& counters, const std::string& date);

    std::string m_lastTotals;
};
