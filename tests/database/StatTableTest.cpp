/*
 * Exercises StatTable against a real SQLite database: rows go in through raw SQL or AddNewStat,
 * and results come back through the collecting methods or QueryRows. Each test declares its
 * TestDatabase before its StatTable, so the database object is constructed first and destroyed
 * last. The daily and yearly reads are expected to return ten integers indexed by statistic id,
 * with 0 where nothing usable is stored. The remaining tests cover naming, deletion by age, and
 * what happens once the tables are gone.
 */
#include "database/SQLiteException.h"
#include "database/StatTable.h"
#include "tests/database/TestDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

// The expected answer of a read that finds no rows: ten zeros, not an empty vector.
const std::vector<int> kZeros(10, 0);

// A row as the statistics thread would have written it daysBack local days
// ago.
void InsertDay(StatTable& table, int daysBack, int id, const std::string& value)
{
    // The value is spliced in as SQL text, so callers pass a literal. The day is counted in local
    // time; daysBack 0 is today.
    table.Execute("insert into stats_day (stat_id, stat_value, stat_date) values (" + std::to_string(id) + ", " +
                  value + ", date('now', '-" + std::to_string(daysBack) + " day', 'localtime'));");
}

void InsertCreated(StatTable& table, const std::string& modifier, int value)
{
    // Sets created_date, which the deletion test depends on, and leaves stat_date out. Unlike
    // InsertDay, the time here is UTC, as no 'localtime' modifier is given.
    table.Execute("insert into stats_day (stat_id, stat_value, created_date) values (0, " + std::to_string(value) +
                  ", datetime('now', '" + modifier + "'));");
}

}  // namespace

TEST(StatTableTest, AddNewStatKeepsOneNamePerId)
{
    TestDatabase database;
    StatTable table;
    const char* names[] = {"Processed", "Emails(ok)", "Vantrel", "RBL", "Black listed", "Custom filter",
                           "Grey listed", "Empty Email Body", "Reported", "Bayesian"};
    for (int id = 0; id < 10; ++id) {
        table.AddNewStat(id, names[id]);
    }
    // Id 3 already holds "RBL", so this must replace the name rather than add an eleventh row. The
    // apostrophe checks that a quote inside a name is stored intact.
    table.AddNewStat(3, "Block list's hits");
    EXPECT_THAT(QueryRows("select stat_description from stat_ids order by stat_id"),
                ElementsAre("Processed", "Emails(ok)", "Vantrel", "Block list's hits", "Black listed",
                            "Custom filter", "Grey listed", "Empty Email Body", "Reported", "Bayesian"));
}

TEST(StatTableTest, CollectDayPlacesEachTotalByItsStatistic)
{
    TestDatabase database;
    StatTable table;
    EXPECT_THAT(table.CollectDay(0), ElementsAreArray(kZeros));

    for (int id = 0; id < 10; ++id) {
        InsertDay(table, 1, id, std::to_string(100 + id));
        // Day 2 is filled from id 9 down to 0, each value equal to its id, so placing totals by
        // row order instead of by stat_id would give 9..0 and fail.
        InsertDay(table, 2, 9 - id, std::to_string(9 - id));
    }
    EXPECT_THAT(table.CollectDay(1), ElementsAre(100, 101, 102, 103, 104, 105, 106, 107, 108, 109));
    EXPECT_THAT(table.CollectDay(2), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));
    // Today still has no rows, so totals from the neighbouring days must not leak in.
    EXPECT_THAT(table.CollectDay(0), ElementsAreArray(kZeros));

    // A day that lacks rows (one insert of its day failed) keeps each total
    // under its own statistic; values that are no number read 0, and ids
    // the page does not show are left out.
    struct Case {
        const char* name;
        // Both are SQL literals, which lets a case store NULL or quoted text that InsertDay's int
        // id could not express.
        std::vector<std::pair<std::string, std::string>> rows;  // stat_id, stat_value
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"three statistics", {{"6", "4"}, {"1", "8"}, {"0", "12"}}, {12, 8, 0, 0, 0, 0, 4, 0, 0, 0}},
        {"bad values", {{"0", "7"}, {"1", "NULL"}, {"2", "'abc'"}}, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ids out of range", {{"10", "5"}, {"-1", "5"}, {"'x'", "5"}, {"9", "3"}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
        {"two rows of one statistic", {{"4", "50"}, {"4", "5"}}, {0, 0, 0, 0, 55, 0, 0, 0, 0, 0}},
    };
    // Days 1 and 2 are already filled and rows are never cleared between cases, so each case gets
    // a day of its own.
    int daysBack = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [id, value] : c.rows) {
            table.Execute("insert into stats_day (stat_id, stat_value, stat_date) values (" + id + ", " + value +
                          ", date('now', '-" + std::to_string(daysBack) + " day', 'localtime'));");
        }
        EXPECT_THAT(table.CollectDay(daysBack), ElementsAreArray(c.expected));
        ++daysBack;
    }
}

TEST(StatTableTest, CollectYearTotalsSumsEachStatisticInIdOrder)
{
    TestDatabase database;
    StatTable table;
    EXPECT_THAT(table.CollectYearTotals(), ElementsAreArray(kZeros));

    for (int day = 0; day < 3; ++day) {
        // Descending insertion makes the expected id order differ from the order of the rows.
        for (int id = 9; id >= 0; --id) {
            InsertDay(table, day, id, std::to_string(id * 10 + day));
        }
    }
    // Each sum is 3 * (id * 10) + 0 + 1 + 2; for id 4 that is 40 + 41 + 42 = 123.
    EXPECT_THAT(table.CollectYearTotals(), ElementsAre(3, 33, 63, 93, 123, 153, 183, 213, 243, 273));

    // Sums beyond the range of an int are held at its end.
    InsertDay(table, 5, 0, "2000000000");
    // Statistic 0 now adds up to 3 + 2000000000 + 2000000000 = 4000000003, so the int maximum is
    // expected instead of a wrapped value.
    InsertDay(table, 6, 0, "2000000000");
    EXPECT_EQ(table.CollectYearTotals().front(), 2147483647);
}

TEST(StatTableTest, CollectYearTotalsPlacesEachSumByItsStatistic)
{
    TestDatabase database;
    StatTable table;
    // Only ids 5 and 2 have rows, so the sums 50 and 20 + 2 = 22 must land at their own indexes
    // with zeros filling the gaps.
    InsertDay(table, 0, 5, "50");
    InsertDay(table, 1, 2, "20");
    InsertDay(table, 2, 2, "2");
    EXPECT_THAT(table.CollectYearTotals(), ElementsAre(0, 0, 22, 0, 0, 50, 0, 0, 0, 0));
}

TEST(StatTableTest, RemoveOldKeepsTheLastYear)
{
    TestDatabase database;
    StatTable table;
    InsertCreated(table, "-400 days", 1);
    // Days 366 and 364 sit on either side of the one-year limit, leaving the exact boundary
    // untested.
    InsertCreated(table, "-366 days", 2);
    InsertCreated(table, "-364 days", 3);
    InsertCreated(table, "-1 days", 4);
    InsertCreated(table, "+0 days", 5);
    table.RemoveOld();
    EXPECT_THAT(QueryRows("select stat_value from stats_day order by id"), ElementsAre("3", "4", "5"));

    // Spliced into the statement, this text would make the condition true for every row and empty
    // the table. As a plain string it sorts before the stored dates, so all three rows stay.
    table.RemoveByDate("0' or '1'='1");
    EXPECT_THAT(QueryRows("select count(*) from stats_day"), ElementsAre("3")) << "a date is only a value";
    // Later than every created_date, so the remaining rows all count as older and go.
    table.RemoveByDate("9999-12-31 23:59:59");
    EXPECT_THAT(QueryRows("select count(*) from stats_day"), ElementsAre("0"));
}

TEST(StatTableTest, FailuresAreLoggedAndReadsStillAnswerTenValues)
{
    TestDatabase database;
    StatTable table;
    table.Execute("drop table stats_day; drop table stat_ids;");
    // The start names the statistics before anything listens: a name it
    // cannot write ends the start, so the failure reaches the caller.
    EXPECT_THROW(table.AddNewStat(0, "Processed"), SQLiteException);
    EXPECT_THAT(table.CollectDay(0), ElementsAreArray(kZeros));
    EXPECT_THAT(table.CollectYearTotals(), ElementsAreArray(kZeros));
    // Must not throw although its table is gone; the failure is expected in the log under
    // RemoveByDate, the method that does the deleting.
    table.RemoveOld();
    const auto lines = database.LogLines();
    for (const char* method : {"CollectDay", "CollectYearTotals", "RemoveByDate"}) {
        // The text stops before the table name, so one pattern serves all three methods.
        // AddNewStat is not in the list because its failure is checked as an exception.
        EXPECT_THAT(lines, Contains(HasSubstr(std::string("Error: StatTable::") + method +
                                              " - failed - SQLite Error: sqlite3_exec returned error code: 1 "
                                              "error message: no such table: ")))
            << method;
    }
}
