#include "database/BoundedTransactions.h"
#include "database/SqlLite.h"
#include "database/ZarnDatabase.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HeldClock.h"

#include <chrono>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

int Count(const std::string& table)
{
    return std::stoi(testsupport::QueryRows("select count(*) from " + table + ";").front());
}

class BoundedTransactionsTest : public testing::Test {
protected:
    void SetUp() override { ZarnDatabase().Execute("create table bulk (n integer primary key);"); }

    // Runs the work in a transaction on the shared connection and records
    // the rows the table holds after each commit.
    BoundedTransactions::Transaction Recorded()
    {
        return [this](const std::function<void()>& work) {
            ZarnDatabase().RunInTransaction(work);
            m_afterCommits.push_back(Count("bulk"));
        };
    }

    static void Insert(size_t index)
    {
        ZarnDatabase().Execute("insert into bulk values(" + std::to_string(index) + ");");
    }

    testsupport::TestDatabase m_database;
    testsupport::HeldClock m_clock;
    std::vector<int> m_afterCommits;
};

}  // namespace

TEST_F(BoundedTransactionsTest, RowsGoInTransactionsOfBoundedSizeOrLengthAndAllAreStored)
{
    struct Case {
        const char* name;
        size_t rows;
        TransactionBounds bounds;
        std::chrono::milliseconds rowTakes;  // on the held clock
        std::vector<int> afterCommits;
    };
    const Case cases[] = {
        {"rows bound, a short last one", 10, {4, 5ms}, 0ms, {4, 8, 10}},
        {"rows bound, exact", 8, {4, 5ms}, 0ms, {4, 8}},
        {"time bound first", 5, {250, 5ms}, 2ms, {3, 5}},
        {"a slow row still makes progress", 3, {250, 5ms}, 50ms, {1, 2, 3}},
        {"nothing to do", 0, {4, 5ms}, 0ms, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZarnDatabase().Execute("delete from bulk;");
        m_afterCommits.clear();
        const BoundedTransactions batches(Recorded(), [] { return false; }, c.bounds);
        const BoundedTransactions::Outcome outcome = batches.Run(c.rows, [&](size_t index) {
            Insert(index);
            m_clock.Advance(c.rowTakes);
        });
        EXPECT_EQ(outcome.committed, c.rows);
        EXPECT_EQ(outcome.transactions, c.afterCommits.size());
        EXPECT_FALSE(outcome.stopped);
        EXPECT_EQ(outcome.error, "");
        EXPECT_THAT(m_afterCommits, ElementsAreArray(c.afterCommits));
    }
}

TEST_F(BoundedTransactionsTest, AStopOrAFailureEndsTheWorkAtTheLastCommittedTransaction)
{
    struct Case {
        const char* name;
        size_t stopBefore;  // the transaction before which a stop is asked
        size_t failingRow;  // a row that throws
        size_t committed;
        bool stopped;
        const char* error;
    };
    constexpr size_t kNone = 1000;
    const Case cases[] = {
        {"stop after two transactions", 2, kNone, 8, true, ""},
        {"stop before the first", 0, kNone, 0, true, ""},
        {"a row of the third transaction fails", kNone, 9, 8, false, "row broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZarnDatabase().Execute("delete from bulk;");
        m_afterCommits.clear();
        const BoundedTransactions batches(
            Recorded(), [&] { return m_afterCommits.size() >= c.stopBefore; }, {4, 5ms});
        size_t lastRow = 0;
        const BoundedTransactions::Outcome outcome = batches.Run(20, [&](size_t index) {
            lastRow = index;
            Insert(index);
            if (index == c.failingRow) {
                throw std::runtime_error("row broke");
            }
        });
        EXPECT_EQ(outcome.committed, c.committed);
        EXPECT_EQ(outcome.stopped, c.stopped);
        EXPECT_THAT(outcome.error, HasSubstr(c.error));
        // Nothing of the failed transaction stays, and nothing runs after it.
        EXPECT_EQ(Count("bulk"), static_cast<int>(c.committed));
        EXPECT_LE(lastRow, std::max<size_t>(c.committed, c.failingRow == kNone ? 0 : c.failingRow));
    }
}

// The mail's writes run on a connection of their own: one that waits for the
// file's lock while a transaction of the bulk holds it gets the lock before
// the next transaction of the bulk begins.
TEST_F(BoundedTransactionsTest, AWriterWaitingForTheLockGetsItBetweenTwoTransactions)
{
    ZarnDatabase().Execute("create table mail (n integer);");
    SqlConnectionSlot mailSlot{nullptr};
    std::future<void> mailWrite;
    std::vector<int> mailRowsSeen;
    // Nothing between two transactions but the let-in: the next begins at once.
    const BoundedTransactions batches([](const std::function<void()>& work) { ZarnDatabase().RunInTransaction(work); },
                                      [] { return false; }, {2, 5ms});
    const BoundedTransactions::Outcome outcome = batches.Run(6, [&](size_t index) {
        Insert(index);
        mailRowsSeen.push_back(Count("mail"));
        if (index != 0) {
            return;
        }
        mailWrite = std::async(std::launch::async, [&] {
            SqlLite writer;
            writer.Open(m_database.File(), &mailSlot);
            writer.Execute("insert into mail values(1);");
        });
        ASSERT_TRUE(testsupport::WaitUntil([] { return SqlLite::LockWaiters() == 1; }));
    });
    ASSERT_TRUE(mailWrite.valid());
    mailWrite.get();
    EXPECT_EQ(outcome.committed, 6U);
    // Inside the bulk's transactions, which read what was committed before
    // them: the mail's row is there from the second on.
    EXPECT_THAT(mailRowsSeen, ElementsAre(0, 0, 1, 1, 1, 1));
    SqlLite closer;
    closer.Open("", &mailSlot);
    closer.Close();
}
