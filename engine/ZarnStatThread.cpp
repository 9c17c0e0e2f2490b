#include "engine/ZarnStatThread.h"

#include "database/ConfigureTable.h"
#include "database/StatTable.h"
#include "engine/Statistics.h"
#include "framework/DelimiterLine.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/MutexWrite.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<bool> g_registered{false};

}  // namespace

ZarnStatThread::~ZarnStatThread()
{
    // Stops the thread while this object's overrides still exist.
    Destroy();
}

int ZarnStatThread::RegisterStat(const std::string& name)
{
    const int id = StatThread::RegisterStat(name);
    StatTable().AddNewStat(id, name);
    return id;
}

void ZarnStatThread::RegisterStats()
{
    if (g_registered.exchange(true)) {
        return;
    }
    for (size_t index = 0; index < kStatNames.size(); ++index) {
        const int id = RegisterStat(kStatNames[index]);
        if (id != static_cast<int>(index)) {
            // Counting code names the ids directly; another registration
            // came first.
            fwk::Logger::Log(fwk::kLogError, "RegisterStats - %s got id %d instead of %zu", kStatNames[index], id,
                             index);
        }
    }
}

void ZarnStatThread::updateEnvironment()
{
    StatThread::updateEnvironment();
    m_lastTotals = ConfigureTable::Text(setting::kTodaysTotals);
    if (!m_lastTotals.empty()) {
        SetTotals(m_lastTotals);
    }
}

void ZarnStatThread::SetTotals(const std::string& text)
{
    fwk::LogInstance scope("ZarnStatThread::SetTotals", fwk::kLogDebugThread);
    const DelimiterLine fields(text, ';', DelimiterLine::kFieldTrim);
    MutexWrite lock(StatsLock());
    CountMap& totals = SharedCounters().totals;
    for (size_t index = 0; index < fields.GetFieldCount(); ++index) {
        const auto total = totals.find(static_cast<int>(index));
        if (total == totals.end()) {
            continue;  // no such statistic
        }
        try {
            total->second = StringToInt(fields.GetField(index));
        } catch (const std::invalid_argument& e) {
            // One bad field must not cost the other totals or the counting.
            fwk::Logger::Log(fwk::kLogWarning, "ZarnStatThread::SetTotals - field %zu (%s) - %s", index,
                             fields.GetField(index).c_str(), e.what());
            total->second = 0;
        }
    }
}

void ZarnStatThread::DoStatReport()
{
    if (!IsReportDue()) {
        return;
    }
    MutexWrite lock(StatsLock());
    std::string totalsText;
    const std::string line = AddUpCounters(SharedCounters(), totalsText);
    m_lastTotals = totalsText;
    if (!line.empty()) {
        fwk::Logger::Log(fwk::kLogInfo, "%s", line.c_str());
    }
    ClearTotals();
    LowerReportDue();
    // Built before the day was closed: on the report that closes a day it
    // holds the finished day's totals until the next report.
    if (!m_lastTotals.empty()) {
        ConfigureTable().Update(setting::kTodaysTotals, m_lastTotals);
    }
}

void ZarnStatThread::ClearTotals()
{
    fwk::LogInstance scope("ZarnStatThread::ClearTotals", fwk::kLogDebugThread);
    const std::string today = Today();
    MutexWrite lock(StatsLock());
    Counters& counters = SharedCounters();
    if (counters.runningDate.empty()) {
        counters.runningDate = today;
        return;
    }
    if (counters.runningDate == today) {
        return;
    }
    CloseDay(counters, counters.runningDate);
    // The day moves on even when its rows could not be written.
    for (auto& entry : counters.totals) {
        entry.second = 0;
    }
    counters.runningDate = today;
    StatTable().RemoveOld();
}

void ZarnStatThread::CloseDay(const Counters& counters, const std::string& date)
{
    // The table's own date default is the UTC date, while the day's totals
    // are asked for by local date: each row carries the local day it counts.
    // One transaction: a day is stored whole or not at all, never with one
    // statistic's row missing.
    StatTable table;
    try {
        table.RunInTransaction([&] {
            for (const auto& [id, total] : counters.totals) {
                table.Execute("insert into stats_day (stat_id, stat_value, stat_date) values(" + std::to_string(id) +
                              ", " + std::to_string(total) + ", " + SqlLite::Quote(date) + ");");
            }
        });
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "ZarnStatThread::CloseDay - failed - %s", e.what());
    }
}
