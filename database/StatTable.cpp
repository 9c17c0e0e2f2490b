#include "database/StatTable.h"

#include "framework/DateTime.h"
#include "framework/TraceInstance.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr int kValueColumns = 2;

// As atol reads it: leading digits, 0 for text that is no number; clamped
// rather than overflowing.
int ReadValue(const char* text)
{
    const long long value = std::strtoll(text != nullptr ? text : "0", nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

void StatTable::AddNewStat(int id, const std::string& description)
{
    TraceInstance trace("StatTable::AddNewStat");
    Execute("replace into stat_ids (stat_id, stat_description) values(" + std::to_string(id) + ", " +
            Quote(description) + ");");
}

std::vector<int> StatTable::CollectDay(int daysBack)
{
    TraceInstance trace("StatTable::CollectDay");
    return Collect("select stat_id, stat_value from stats_day where stat_date = " +
                       ClockTime("date", "'-" + std::to_string(daysBack) + " day', 'localtime'"),
                   "CollectDay");
}

std::vector<int> StatTable::CollectYearTotals()
{
    TraceInstance trace("StatTable::CollectYearTotals");
    return Collect("select stat_id, sum(stat_value) as total from stats_day group by stat_id;",
                   "CollectYearTotals");
}

std::vector<int> StatTable::Collect(const std::string& sql, const char* method)
{
    // Placed by id, not by position: a day that lacks a row must not move
    // the totals after it under another statistic's name.
    m_values.assign(kStatisticCount, 0);
    ExecuteOrLog(sql, std::string("StatTable::") + method);
    return m_values;
}

void StatTable::RemoveOld()
{
    TraceInstance trace("StatTable::RemoveOld");
    const fwk::DateTime yearAgo(fwk::DateTime::Now().GetValue() - kKeptDays);
    RemoveByDate(yearAgo.ToDateTimeString());
}

void StatTable::RemoveByDate(const std::string& date)
{
    TraceInstance trace("StatTable::RemoveByDate");
    ExecuteOrLog("delete from stats_day    where created_date < " + Quote(date) + ";", "StatTable::RemoveByDate");
}

int StatTable::doCallBack(int argc, char** values, char** names)
{
    if (argc != kValueColumns || values[0] == nullptr) {
        return 0;
    }
    char* end = nullptr;
    const long long id = std::strtoll(values[0], &end, 10);
    if (end == values[0] || *end != '\0' || id < 0 || id >= static_cast<long long>(kStatisticCount)) {
        return 0;  // no statistic the page shows
    }
    int& total = m_values[static_cast<size_t>(id)];
    total =
        static_cast<int>(std::clamp<long long>(static_cast<long long>(total) + ReadValue(values[1]), INT_MIN, INT_MAX));
    return 0;
}
