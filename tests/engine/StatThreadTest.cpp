// The statistics collector on a real database in this process: the report
// arithmetic, the stored day's totals, the close of a day into the
// statistics table under its local date, the restore after a restart, and
// the last report when the thread stops. The clock is the test's.

#include "database/ConfigureTable.h"
#include "engine/Statistics.h"
#include "engine/ZarnStatThread.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/BoundedWait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::QueryRows;

// One hour in milliseconds, far longer than a test should run, so the reports seen here come from
// the explicit doTask calls and from stopping the thread.
constexpr int kNeverMs = 3600000;
constexpr auto kWaitLimit = testsupport::kHangGuard;

// A collector whose local date the test sets.
class DatedStatThread : public ZarnStatThread {
public:
    // Tests construct this and then call CreateThread themselves, which lets them prepare the
    // database or the stored totals before collection starts.
    DatedStatThread() : ZarnStatThread(kNeverMs) {}
    // Stops the thread while this class is still whole: a last report may call Today, which needs
    // m_lock and m_date, and both are gone once the base destructor runs. Some tests have already
    // called Destroy by then, so a second call must be harmless.
    ~DatedStatThread() override { Destroy(); }

    void SetDate(const std::string& date)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_date = date;
    }

protected:
    std::string Today() const override
    {
        // The collector can ask for the date on its own thread while the test changes it; both
        // sides take the lock because a std::string can't be read during a write.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_date;
    }

private:
    mutable std::mutex m_lock;
    // The day each collector starts on. Tests that close a day move to 2024-03-02, so the finished
    // day's rows must carry this date.
    std::string m_date = "2024-03-01";
};

// Counts taken since the last report. Indexing the local map gives 0 for an absent id, so this
// can't tell an unregistered statistic from one at zero.
int Current(StatId id)
{
    StatThread::NameMap names;
    StatThread::CountMap current;
    StatThread::CountMap totals;
    StatThread::GetStats(names, current, totals);
    return current[static_cast<int>(id)];
}

// The day's count up to the last report, without what Current returns; the two added together give
// the whole day so far.
int Total(StatId id)
{
    StatThread::NameMap names;
    StatThread::CountMap current;
    StatThread::CountMap totals;
    StatThread::GetStats(names, current, totals);
    return totals[static_cast<int>(id)];
}

// Polls on the calling thread and returns false at the deadline, leaving the failure to the
// caller's assertion. The condition runs at least once and possibly many times, so it must only
// observe. The steady clock keeps the limit unaffected by wall clock changes.
template <class Condition>
bool WaitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class StatThreadTest : public testing::Test {
protected:
    void SetUp() override { ZarnStatThread::RegisterStats(); }

    // Matches a whole line, so the expected text must be complete, down to the trailing comma and
    // blank that Report builds.
    bool WaitForLog(const std::string& line) const
    {
        return WaitFor([&] {
            const auto lines = m_database.LogLines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }

    // Each pair is the day's total, new counts included, then the part that is new: 9 processed
    // earlier and 1 since reads "10 - 1". The other eight pairs are fixed at zero, so this fits
    // only tests that touch just these two statistics.
    static std::string Report(int processed, int processedNow, int ok, int okNow)
    {
        return "Info: Processed = " + std::to_string(processed) + " - " + std::to_string(processedNow) +
               ", Emails(ok) = " + std::to_string(ok) + " - " + std::to_string(okNow) +
               ", Vantrel = 0 - 0, RBL = 0 - 0, Black listed = 0 - 0, Custom filter = 0 - 0, Grey listed = 0 - 0, "
               "Empty Email Body = 0 - 0, Reported = 0 - 0, Bayesian = 0 - 0, ";
    }

    // Built before SetUp registers the statistics in it, and destroyed after the collectors local
    // to a test body, whose last report still writes to it.
    testsupport::TestDatabase m_database{1};
};

TEST_F(StatThreadTest, AReportAddsTheCountsSinceTheLastOneAndStoresTheDaysTotals)
{
    DatedStatThread thread;
    ASSERT_TRUE(thread.CreateThread());
    for (int i = 0; i < 10; ++i) {
        StatThread::Increment(StatId::kProcessed);
    }
    // All ten must be taken before the decrement, so that the later fall to 9 can only come from
    // it.
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kProcessed) == 10; }));
    // A decrement wakes nobody: the next increment's pass applies it.
    StatThread::Decrement(StatId::kProcessed);
    StatThread::Increment(StatId::kEmailsOk);
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kProcessed) == 9; }));

    // This only makes a report due; the pass caused by the next increment writes it. Here 10 - 1 =
    // 9 processed and 1 ok are reported, and the new increment opens the next period with a
    // current count of 1.
    thread.doTask();
    // The increment that finds the report due counts after it.
    StatThread::Increment(StatId::kProcessed);
    ASSERT_TRUE(WaitForLog(Report(9, 9, 1, 1)));
    // The count was 9 before the report, so seeing 1 shows that the pass is beyond it and the
    // stored totals can be read.
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kProcessed) == 1; }));
    EXPECT_EQ(ConfigureTable::Get("todays_totals", ""), "9;1;0;0;0;0;0;0;0;0");

    thread.doTask();
    StatThread::Increment(StatId::kEmailsOk);
    // Processed grows from 9 to 10. The ok count stays at 1 with 0 new, because the increment that
    // set off this report belongs to the next one.
    ASSERT_TRUE(WaitForLog(Report(10, 1, 1, 0)));
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kEmailsOk) == 1; }));
    EXPECT_EQ(ConfigureTable::Get("todays_totals", ""), "10;1;0;0;0;0;0;0;0;0");

    // A stop reports what came since, so no count is lost.
    thread.Destroy();
    // No polling is needed: the test relies on Destroy returning only after the last report is
    // logged and stored. The pending ok makes 1 + 1 = 2.
    EXPECT_THAT(m_database.LogLines(), Contains(Report(10, 0, 2, 1)));
    EXPECT_EQ(ConfigureTable::Get("todays_totals", ""), "10;2;0;0;0;0;0;0;0;0");
    EXPECT_THAT(QueryRows("select count(*) from stats_day;"), ElementsAre("0"));
}

TEST_F(StatThreadTest, TheFirstReportOfANewDayFilesTheFinishedDayUnderItsLocalDate)
{
    DatedStatThread thread;
    ASSERT_TRUE(thread.CreateThread());
    for (int i = 0; i < 3; ++i) {
        StatThread::Increment(StatId::kProcessed);
    }
    StatThread::Increment(StatId::kEmailsOk);
    StatThread::Increment(StatId::kEmailsOk);
    // The counts must be taken before the date moves, or they could land in the new day.
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kEmailsOk) == 2 && Current(StatId::kProcessed) == 3; }));

    thread.SetDate("2024-03-02");
    thread.doTask();
    StatThread::Increment(StatId::kProcessed);
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kProcessed) == 1; }));
    // Statistics at zero get a row too, so a closed day has ten rows.
    EXPECT_THAT(QueryRows("select stat_id, stat_value, stat_date from stats_day order by stat_id;"),
                ElementsAre("0|3|2024-03-01", "1|2|2024-03-01", "2|0|2024-03-01", "3|0|2024-03-01",
                            "4|0|2024-03-01", "5|0|2024-03-01", "6|0|2024-03-01", "7|0|2024-03-01",
                            "8|0|2024-03-01", "9|0|2024-03-01"));
    // Until the next report the stored totals are the finished day's.
    EXPECT_EQ(ConfigureTable::Get("todays_totals", ""), "3;2;0;0;0;0;0;0;0;0");
    // The totals start again from zero; the new day's single count is still in Current.
    EXPECT_EQ(Total(StatId::kProcessed), 0);

    thread.Destroy();
    // The stop stores the new day's 1 but closes nothing, since the date has not changed again:
    // the table keeps its ten rows.
    EXPECT_EQ(ConfigureTable::Get("todays_totals", ""), "1;0;0;0;0;0;0;0;0;0");
    EXPECT_THAT(QueryRows("select count(*) from stats_day;"), ElementsAre("10"));
}

// A day's rows go in together: when one of them cannot be written, none
// is, so no day is left with a statistic missing (which would show the
// others under wrong names), and the failure is logged.
TEST_F(StatThreadTest, AFinishedDayIsFiledWholeOrNotAtAll)
{
    // Refuses just one of the ten rows; the other nine are valid, so finding zero rows proves that
    // they were rolled back or never kept.
    testsupport::QueryRows(
        "create trigger broken_stat before insert on stats_day when new.stat_id = 6 "
        "begin select raise(abort, 'disk'); end;");
    DatedStatThread thread;
    ASSERT_TRUE(thread.CreateThread());
    StatThread::Increment(StatId::kProcessed);
    StatThread::Increment(StatId::kProcessed);
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kProcessed) == 2; }));
    thread.SetDate("2024-03-02");
    thread.doTask();
    StatThread::Increment(StatId::kProcessed);
    // A failed close doesn't stop the collector: the increment behind it is still counted.
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kProcessed) == 1; }));
    EXPECT_THAT(QueryRows("select count(*) from stats_day;"), ElementsAre("0"));
    EXPECT_TRUE(WaitFor([this] {
        const auto lines = m_database.LogLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("ZarnStatThread::CloseDay - failed") != std::string::npos;
        });
    }));

    testsupport::QueryRows("drop trigger broken_stat;");
    thread.SetDate("2024-03-03");
    thread.doTask();
    StatThread::Increment(StatId::kEmailsOk);
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kEmailsOk) == 1; }));
    // The second close files 2024-03-02 alone. Had the failed day been tried again, there would be
    // twenty rows and the earliest date would be 2024-03-01.
    EXPECT_THAT(QueryRows("select count(*), min(stat_date) from stats_day;"), ElementsAre("10|2024-03-02"));
}

TEST_F(StatThreadTest, ARestartResumesTheStoredTotalsAndABadFieldCostsOnlyItself)
{
    // Must be stored before the thread starts, which is when it is read. Only two of ten fields
    // are given; the absent ones restore as 0.
    ASSERT_TRUE(ConfigureTable().Update("todays_totals", "7;3"));
    {
        // The block ends the first collector before new totals are stored below, since its last
        // report would otherwise overwrite them.
        DatedStatThread thread;
        ASSERT_TRUE(thread.CreateThread());
        ASSERT_TRUE(WaitFor([] { return Total(StatId::kProcessed) == 7; }));
        EXPECT_EQ(Total(StatId::kEmailsOk), 3);
        EXPECT_EQ(Total(StatId::kVantrel), 0);
    }
    // The restored totals belong to the running day: no day was closed.
    EXPECT_THAT(QueryRows("select count(*) from stats_day;"), ElementsAre("0"));

    // The unreadable second field becomes 0 but keeps its place, so 5 still goes to the third
    // statistic.
    ASSERT_TRUE(ConfigureTable().Update("todays_totals", "4;x;5"));
    DatedStatThread thread;
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(WaitFor([] { return Total(StatId::kVantrel) == 5; }));
    EXPECT_EQ(Total(StatId::kProcessed), 4);
    EXPECT_EQ(Total(StatId::kEmailsOk), 0);
    StatThread::Increment(StatId::kRbl);
    EXPECT_TRUE(WaitFor([] { return Current(StatId::kRbl) == 1; })) << "the thread goes on counting";
}

TEST_F(StatThreadTest, TheTenStatisticsAreRegisteredOnceInTheirOrder)
{
    // SetUp has already registered them, so this second call checks that no row is duplicated.
    ZarnStatThread::RegisterStats();
    EXPECT_THAT(QueryRows("select stat_id, stat_description from stat_ids order by stat_id;"),
                ElementsAre("0|Processed", "1|Emails(ok)", "2|Vantrel", "3|RBL", "4|Black listed", "5|Custom filter",
                            "6|Grey listed", "7|Empty Email Body", "8|Reported", "9|Bayesian"));
    DatedStatThread thread;
    ASSERT_TRUE(thread.CreateThread());
    StatThread::Increment(42);
    // Sent after the unknown id, so once this one shows, the other has been passed over as well.
    StatThread::Increment(StatId::kBayesian);
    ASSERT_TRUE(WaitFor([] { return Current(StatId::kBayesian) == 1; }));
    StatThread::NameMap names;
    StatThread::CountMap current;
    StatThread::CountMap totals;
    StatThread::GetStats(names, current, totals);
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(current.count(42), 0u) << "an unknown id counts nothing";
}

// One mail's counts, processed and its verdict, recorded together while
// the thread takes counts as often as it can: no view of the counters ever
// holds one without the other, and a decrement among them (a grey-listed
// mail taken back) is applied with them.
TEST_F(StatThreadTest, CountsRecordedTogetherAreTakenTogether)
{
    DatedStatThread thread;
    ASSERT_TRUE(thread.CreateThread());
    // Adding both maps keeps the figure steady when a report moves counts from current to totals.
    // Using at() makes a missing id throw instead of passing as zero.
    const auto sum = [](const StatThread::CountMap& current, const StatThread::CountMap& totals, StatId id) {
        return current.at(static_cast<int>(id)) + totals.at(static_cast<int>(id));
    };
    StatThread::NameMap names;
    StatThread::CountMap current;
    StatThread::CountMap totals;
    StatThread::GetStats(names, current, totals);
    const int processedBefore = sum(current, totals, StatId::kProcessed);
    const int passedBefore = sum(current, totals, StatId::kEmailsOk);
    const int greyBefore = sum(current, totals, StatId::kGreyListed);

    std::atomic<bool> stop{false};
    std::atomic<int> mails{0};
    std::thread judging([&] {
        while (!stop) {
            // Lives until the end of the loop body and so spans all four calls; without it a view
            // could fall between the processed count and its verdict.
            const StatThread::CountsTogether counts;
            StatThread::Increment(StatId::kProcessed);
            StatThread::Increment(StatId::kGreyListed);
            StatThread::Decrement(StatId::kGreyListed);
            StatThread::Increment(StatId::kEmailsOk);
            ++mails;
        }
    });
    // Views across many takes; the number of takes is a hang guard's
    // business only, each view must hold.
    int views = 0;
    int takes = 0;
    int lastProcessed = processedBefore;
    bool torn = false;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (takes < 20 && !torn && std::chrono::steady_clock::now() < deadline) {
        StatThread::GetStats(names, current, totals);
        const int processed = sum(current, totals, StatId::kProcessed);
        const int passed = sum(current, totals, StatId::kEmailsOk);
        const int grey = sum(current, totals, StatId::kGreyListed);
        // With baselines of zero, 5 processed against 4 passed is torn, and so is any visible
        // change in the grey count, whose increment and decrement cancel out.
        torn = processed - processedBefore != passed - passedBefore || grey != greyBefore;
        // A changed processed count shows that at least one take happened since the previous view;
        // several takes between two views count as one.
        takes += processed != lastProcessed ? 1 : 0;
        lastProcessed = processed;
        ++views;
    }
    stop = true;
    // Joined before any assertion that could leave the test early, since destroying a running
    // std::thread ends the program. It also makes the mail count final for the comparisons below.
    judging.join();
    EXPECT_FALSE(torn) << "after " << views << " views: processed " << lastProcessed - processedBefore;
    ASSERT_TRUE(WaitFor([&] { return Current(StatId::kProcessed) + Total(StatId::kProcessed) == processedBefore + mails; }));
    EXPECT_EQ(Current(StatId::kEmailsOk) + Total(StatId::kEmailsOk), passedBefore + mails);
    EXPECT_EQ(Current(StatId::kGreyListed) + Total(StatId::kGreyListed), greyBefore);
}

}  // namespace
