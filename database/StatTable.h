#pragma once
// The daily statistics: the names of the statistics (`stat_ids`) and one
// total per statistic per day (`stats_day`). The statistics thread writes
// the totals of each day that ends and drops rows older than a year; the
// monitor page reads a day's totals and the sums over the table.
//
// Thread safety: keeps no shared state; each thread uses its own object.

#include "database/ZarnDatabase.h"

#include <string>
#include <vector>

class StatTable : public ZarnDatabase {
public:
    // Readers index the returned vectors by statistic id 0 to 9.
    static constexpr size_t kStatisticCount = 10;
    static constexpr int kKeptDays = 365;

    StatTable() = default;

    // Nothing to load at start-up.
    void Create() {}

    // Names statistic id; a second call for the same id renames it. Throws
    // SQLiteException when the row cannot be written: the start that names
    // them must not go on without its rows (a full disk, for one).
    void AddNewStat(int id, const std::string& description);

    // The totals of the local day daysBack days ago (0 today), each at its
    // statistic's id (two rows of one statistic add up); a statistic
    // without a row reads 0, and ids outside 0 to 9 are left out.
    [[nodiscard]] std::vector<int> CollectDay(int daysBack);
    // The sum of each statistic's rows, placed the same way.
    [[nodiscard]] std::vector<int> CollectYearTotals();

    // Deletes the rows created more than a year ago.
    void RemoveOld();
    // Deletes the rows created before date ("%Y-%m-%d %H:%M:%S").
    void RemoveByDate(const std::string& date);

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    std::vector<int> Collect(const std::string& sql, const char* method);

    std::vector<int> m_values;
};
