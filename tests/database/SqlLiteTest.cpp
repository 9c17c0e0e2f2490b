#include "database/SQLiteException.h"
#include "database/SqlLite.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Exposes what the default callback collected.
class Probe : public SqlLite {
public:
    const SqlRows& Rows() const { return m_rows; }
    int RowCount() const { return m_rowCount; }
};

// A row callback that fails, as a careless table class might.
class ThrowingCallback : public SqlLite {
protected:
    int doCallBack(int, char**, char**) override { throw std::runtime_error("callback broke"); }
};

class SqlLiteTest : public testing::Test {
protected:
    void SetUp() override
    {
        fwk::Logger::SetSettings(m_dir.Path(), 0, false, false);
        m_file = m_dir.File("test.db");
    }
    void TearDown() override
    {
        if (sqlite3* db = m_slot.load()) {
            sqlite3_close_v2(db);
        }
        fwk::Logger::SetSettings("", 1, true, true);
    }

    void Attach(SqlLite& object) { object.Open(m_file, &m_slot); }

    SqlRows Query(const std::string& sql)
    {
        SqlLite object;
        Attach(object);
        SqlRows rows;
        object.RunQuery(rows, sql);
        return rows;
    }

    std::string Single(const std::string& sql)
    {
        const SqlRows rows = Query(sql);
        return rows.empty() ? "<none>" : rows.front().front().second;
    }

    std::vector<std::string> LogLines() const { return testsupport::ReadLines(fwk::LogFile::GetFileName()); }

    std::string ErrorText(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const SQLiteException& e) {
            return e.what();
        }
        return "<no exception>";
    }

    testsupport::TempDir m_dir;
    std::string m_file;
    SqlConnectionSlot m_slot{nullptr};
};

}  // namespace

TEST_F(SqlLiteTest, ErrorTextsNameTheCallCodeMessageAndMaskedSql)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table t (v varchar unique); insert into t (v) values ('taken');");

    const std::string value = "taken";
    const std::string stepText = ErrorText([&] {
        SqlLite insert;
        Attach(insert);
        insert.Prepare("insert into t (v) values (?)");
        insert.BindText(1, value);
        insert.Step();
    });
    EXPECT_EQ(stepText, "SQLite Error: sqlite3_step returned error code: 19 error message: "
                        "UNIQUE constraint failed: t.v\n   sql: ");

    EXPECT_EQ(ErrorText([&] { object.Execute("selec 1"); }),
              "SQLite Error: sqlite3_exec returned error code: 1 error message: near \"selec\": syntax error\n"
              "   sql: selec 1");
    EXPECT_EQ(ErrorText([&] { object.Execute("insert into missing values ('it''s secret', 7)"); }),
              "SQLite Error: sqlite3_exec returned error code: 1 error message: no such table: missing\n"
              "   sql: insert into missing values ('?', 7)");
    EXPECT_EQ(ErrorText([&] { object.Prepare("select * from missing where v = 'secret'"); }),
              "SQLite Error: sqlite3_prepare_v2 returned error code: 1 error message: no such table: missing\n"
              "   sql: select * from missing where v = '?'");
    EXPECT_THAT(ErrorText([&] { object.Check(1, "", "select 1", 0); }),
                StartsWith("SQLite Error: unknown function returned error code: 1 error message: "));
    EXPECT_NO_THROW(object.Check(0, "sqlite3_exec", "", 0));
    EXPECT_NO_THROW(object.Check(101, "sqlite3_step", "", 101));
}

TEST_F(SqlLiteTest, ExecuteRunsEveryStatementAndLogsTheTextOnceAfterSuccess)
{
    SqlLite object;
    Attach(object);
    const std::string script = "create table a (x); insert into a values (1); insert into a values (2);";
    object.Execute(script);
    EXPECT_EQ(Single("select count(*) from a"), "2");
    EXPECT_THAT(LogLines(), ElementsAre("DebugThread: SqlLite::Execute - SQL::" + script,
                                        "DebugThread: SqlLite::Execute - SQL::select count(*) from a"));

    // A failure stops at the failing statement; the earlier ones stay done.
    EXPECT_THROW(object.Execute("insert into a values (3); insert into nope values (1); insert into a values (4);"),
                 SQLiteException);
    EXPECT_EQ(Single("select group_concat(x) from a"), "1,2,3");
    EXPECT_EQ(LogLines().size(), 3u) << "a failed text is not logged";
}

TEST_F(SqlLiteTest, LoggedSqlCarriesNoValues)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table s (name, value); insert into s values ('admin_password', 'hunter2');");
    EXPECT_THAT(LogLines(), ElementsAre("DebugThread: SqlLite::Execute - SQL::create table s (name, value); "
                                        "insert into s values ('?', '?');"));
}

TEST_F(SqlLiteTest, DefaultCallbackCollectsNamedColumnsInOrderWithNullAsText)
{
    Probe probe;
    Attach(probe);
    probe.Execute("select 1 as id, null as subject, 'x' as body union all select 2, 'hi', null");
    ASSERT_EQ(probe.RowCount(), 2);
    const SqlRow first = {{"id", "1"}, {"subject", "NULL"}, {"body", "x"}};
    const SqlRow second = {{"id", "2"}, {"subject", "hi"}, {"body", "NULL"}};
    EXPECT_THAT(probe.Rows(), ElementsAre(first, second));
}

TEST_F(SqlLiteTest, RunQueryReplacesRowsOnlyWhenThereAreAny)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table e (x);");
    SqlRows rows = {{{"kept", "yes"}}};
    EXPECT_EQ(object.RunQuery(rows, "select x from e"), 0);
    EXPECT_EQ(rows, (SqlRows{{{"kept", "yes"}}}));

    object.Execute("insert into e values ('a'); insert into e values ('b');");
    EXPECT_EQ(object.RunQuery(rows, "select x from e order by x"), 2);
    EXPECT_EQ(rows, (SqlRows{{{"x", "a"}}, {{"x", "b"}}}));
}

TEST_F(SqlLiteTest, RunQueryOfBadSqlLogsOneErrorAndRethrowsThatLine)
{
    fwk::Logger::SetSettings(m_dir.Path(), 1, false, false);
    SqlLite object;
    Attach(object);
    SqlRows rows;
    const std::string text = ErrorText([&] { object.RunQuery(rows, "select from"); });
    EXPECT_THAT(text, StartsWith("SqlLite::RunQuery - SQLiteException - SQLite Error: sqlite3_exec"));
    const std::string sqlLine = "\n   sql: select from";
    ASSERT_THAT(text, testing::EndsWith(sqlLine));
    EXPECT_THAT(LogLines(), ElementsAre("Error: " + text.substr(0, text.size() - sqlLine.size()), sqlLine.substr(1)));
    EXPECT_NO_THROW(object.Execute("select 1")) << "the object stays usable";
}

TEST_F(SqlLiteTest, ProbeNeverCreatesAFileButOpenDoes)
{
    SqlLite object;
    EXPECT_EQ(ErrorText([&] { object.CheckDatabaseExist(m_file); }),
              "SqlLite::CheckDatabaseExist - failed on read only");
    EXPECT_FALSE(std::filesystem::exists(m_file));
    EXPECT_NO_THROW(object.CheckDatabaseExist(""));

    Attach(object);
    EXPECT_TRUE(std::filesystem::exists(m_file));
    EXPECT_NO_THROW(object.CheckDatabaseExist(m_file));
}

TEST_F(SqlLiteTest, OneConnectionIsSharedAndUsesWalWithFullSync)
{
    SqlLite first;
    Attach(first);
    sqlite3* handle = m_slot.load();
    ASSERT_NE(handle, nullptr);
    SqlLite second;
    second.Open(m_dir.File("other.db"), &m_slot);
    EXPECT_EQ(m_slot.load(), handle) << "a second open reuses the connection";
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("other.db")));

    EXPECT_EQ(Single("pragma journal_mode"), "wal");
    EXPECT_EQ(Single("pragma synchronous"), "2");
    EXPECT_TRUE(SqlLite::IsThreadSafe());
}

TEST_F(SqlLiteTest, AnOpenWhileAnotherConnectionRecoversTheLogWaitsForIt)
{
    // What a crash leaves: the file and a write-ahead log of a few
    // megabytes never written back, without its shared-memory index.
    const std::string crashed = m_dir.File("crashed.db");
    {
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(m_file.c_str(), &writer), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(writer,
                               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; create table t (data blob); "
                               "with recursive n(i) as (select 1 union all select i + 1 from n where i < 4000) "
                               "insert into t select randomblob(1000) from n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        std::filesystem::copy_file(m_file, crashed);
        std::filesystem::copy_file(m_file + "-wal", crashed + "-wal");
        sqlite3_close(writer);
    }
    // The first connection to read rebuilds the index from the log; the
    // connections opened meanwhile (another thread of the program, another
    // program) must wait for it, not fail.
    std::atomic<bool> recovered{false};
    std::thread first([&] {
        sqlite3* db = nullptr;
        sqlite3_open(crashed.c_str(), &db);
        sqlite3_busy_timeout(db, testsupport::kHangGuardMs);
        EXPECT_EQ(sqlite3_exec(db, "select count(*) from t;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        recovered = true;
    });
    // The index file appears as the first connection starts its read.
    while (!std::filesystem::exists(crashed + "-shm") && !recovered) {
        std::this_thread::yield();
    }
    int opens = 0;
    do {
        SqlConnectionSlot slot{nullptr};
        SqlLite connection;
        const std::string failure = ErrorText([&] { connection.Open(crashed, &slot); });
        connection.Close();
        ++opens;
        if (failure != "<no exception>") {
            ADD_FAILURE() << "open " << opens << ": " << failure;
            break;
        }
    } while (!recovered);
    first.join();
}

TEST_F(SqlLiteTest, FailedOpenLeavesTheSlotEmpty)
{
    SqlLite object;
    const std::string text = ErrorText([&] { object.Open(m_dir.File("no/such/dir/x.db"), &m_slot); });
    EXPECT_THAT(text, StartsWith("SQLite Error: sqlite3_open returned error code: 14 error message: "));
    EXPECT_EQ(m_slot.load(), nullptr);
}

TEST_F(SqlLiteTest, WithoutAConnectionNothingHappens)
{
    SqlLite object;
    EXPECT_NO_THROW(object.Execute("this is not sql"));
    EXPECT_NO_THROW(object.Prepare("nor is this"));
}

TEST_F(SqlLiteTest, PreparedStatementsBindTextBlobsAndInts)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table m (subject text, body blob, size integer not null);");
    const std::string subject = "it's 100% \"fine\"";
    const std::string body("a\0b'c", 5);
    SqlLite insert;
    Attach(insert);
    insert.Prepare("insert into m (subject, body, size) values (?, ?, ?)");
    insert.BindText(1, subject);
    insert.BindBlob(2, body);
    insert.BindInt(3, -42);
    EXPECT_EQ(insert.StepInsert(), 1);
    EXPECT_EQ(Single("select subject from m"), subject);
    EXPECT_EQ(Single("select length(body) || ':' || hex(body) || ':' || size from m"), "5:6100622763:-42");

    // One object may insert again after a failed step.
    insert.Prepare("insert into m (subject, body, size) values (?, ?, null)");
    EXPECT_THROW(insert.Step(), SQLiteException) << "size null";
    EXPECT_THROW(insert.Step(), SQLiteException) << "step of a failed statement";
    insert.Prepare("insert into m (subject, body, size) values ('second', x'00', 1)");
    EXPECT_EQ(insert.StepInsert(), 2);
}

TEST_F(SqlLiteTest, StepThatYieldsARowIsAFailure)
{
    SqlLite object;
    Attach(object);
    object.Prepare("select 1");
    EXPECT_THAT(ErrorText([&] { object.Step(); }),
                StartsWith("SQLite Error: sqlite3_step returned error code: 100 error message: "));
}

TEST_F(SqlLiteTest, StepInsertAnswersItsOwnRowIdWhileOtherThreadsInsert)
{
    SqlLite setup;
    Attach(setup);
    setup.Execute("create table one (id integer primary key autoincrement, v text); "
                  "create table two (id integer primary key autoincrement, v text);");

    constexpr int kThreads = 8;
    constexpr int kInserts = 150;
    struct Inserted {
        std::string table;
        int64_t id;
        std::string value;
    };
    std::vector<std::vector<Inserted>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kInserts; ++n) {
                const std::string table = (t + n) % 2 == 0 ? "one" : "two";
                const std::string value = "t" + std::to_string(t) + "-" + std::to_string(n);
                SqlLite insert;
                Attach(insert);
                insert.Prepare("insert into " + table + " (v) values (?)");
                insert.BindText(1, value);
                results[t].push_back({table, insert.StepInsert(), value});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Single("select (select count(*) from one) + (select count(*) from two)"),
              std::to_string(kThreads * kInserts));
    for (const auto& perThread : results) {
        for (const Inserted& row : perThread) {
            ASSERT_EQ(Single("select v from " + row.table + " where id = " + std::to_string(row.id)), row.value);
        }
    }
}

TEST_F(SqlLiteTest, CloseWhileAStatementLivesEmptiesTheSlotWithoutThrowing)
{
    SqlLite holder;
    Attach(holder);
    holder.Prepare("select 1");
    SqlLite closer;
    Attach(closer);
    EXPECT_NO_THROW(closer.Close());
    EXPECT_EQ(m_slot.load(), nullptr);

    // An object still attached to the emptied slot fails instead of using
    // the closed handle; its statement can still be let go.
    EXPECT_THAT(ErrorText([&] { holder.Execute("select 1"); }), HasSubstr("database connection is closed"));
    EXPECT_NO_THROW(holder.Finalize());
}

// A close of a slot closed already, as a second stop of the database does,
// leaves its next connection to whichever thread uses it.
TEST_F(SqlLiteTest, ClosingAClosedSlotKeepsNoThreadOnIt)
{
    SqlLite first;
    Attach(first);
    first.Close();
    SqlLite again;
    again.Open("", &m_slot);
    again.Close();
    auto other = std::async(std::launch::async, [&] {
        SqlLite object;
        Attach(object);
        return ErrorText([&] { object.Execute("create table t (x);"); });
    });
    EXPECT_EQ(other.get(), "<no exception>");
}

TEST_F(SqlLiteTest, FailingRowCallbackStopsTheStatementWithoutEscapingThroughSqlite)
{
    ThrowingCallback object;
    Attach(object);
    EXPECT_THAT(ErrorText([&] { object.Execute("select 1 union all select 2"); }),
                StartsWith("SQLite Error: sqlite3_exec returned error code: 4 error message: "));
    EXPECT_THAT(LogLines(), testing::Contains("Error: SqlLite::ExecCallback - exception - callback broke"));
}

TEST_F(SqlLiteTest, TransactionsCommitAndRollBack)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table k (x);");
    object.BeginTransaction();
    object.Execute("insert into k values (1);");
    object.CommitTransaction();
    object.BeginTransaction();
    object.Execute("insert into k values (2);");
    object.RollbackTransaction();
    EXPECT_EQ(Single("select group_concat(x) from k"), "1");
}

TEST_F(SqlLiteTest, WorkThatSqliteRolledBackItselfKeepsItsOwnError)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table k (x);"
                   "create trigger refuse before insert on k when new.x = 2 "
                   "begin select raise(rollback, 'two is refused'); end;");
    // The trigger ends the transaction, so the rollback after it fails: the
    // caller still learns why the work failed, and none of it stays.
    const std::string error = ErrorText([&] {
        object.RunInTransaction([&] {
            object.Execute("insert into k values (1);");
            object.Execute("insert into k values (2);");
        });
    });
    EXPECT_THAT(error, HasSubstr("two is refused"));
    EXPECT_FALSE(object.InTransaction());
    EXPECT_EQ(Single("select count(*) from k"), "0");
}

TEST_F(SqlLiteTest, CommitsOfAMegabyteKeepTheLogUnderItsLimit)
{
    // A housekeeping batch writes about this much: the log is written back
    // early enough that the commit crossing the checkpoint stays in bounds.
    constexpr std::uintmax_t kLogLimit = 4 * 1024 * 1024;
    SqlLite object;
    Attach(object);
    object.Execute("create table b (x blob);");
    const std::string wal = m_file + "-wal";
    std::uintmax_t largest = 0;
    for (int commit = 0; commit < 24; ++commit) {
        object.Execute("insert into b values (randomblob(1000000));");
        largest = std::max(largest, std::filesystem::file_size(wal));
    }
    EXPECT_GT(largest, kLogLimit / 2);
    EXPECT_LT(largest, kLogLimit);
}

TEST_F(SqlLiteTest, LogFramesTellWhileAReaderKeepsTheLogFromStartingOver)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table b (x blob); insert into b values (1);");
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "begin; select count(*) from b;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int commit = 0; commit < 4; ++commit) {
        object.Execute("insert into b values (randomblob(1000000));");
    }
    EXPECT_GT(SqlLite::LogFrames(), SqlLite::kCheckpointFrames);

    ASSERT_EQ(sqlite3_exec(reader, "commit;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    object.Execute("insert into b values (2);");
    EXPECT_EQ(SqlLite::LogFrames(), 0) << "written back: the next write starts the log over";
    object.Execute("insert into b values (3);");
    EXPECT_GT(SqlLite::LogFrames(), 0);
    EXPECT_LT(SqlLite::LogFrames(), SqlLite::kCheckpointFrames);
}

TEST_F(SqlLiteTest, QuotedValuesAreStoredAndFoundUnchanged)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table q (v text);");
    struct Case {
        std::string value;
        std::string literal;
    };
    const Case cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"o'brien@example.com", "'o''brien@example.com'"},
        {"''", "''''''"},
        {"100% %s %n %d", "'100% %s %n %d'"},
        {"x'); drop table q; --", "'x''); drop table q; --'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SqlLite::Quote(c.value), c.literal);
        // The quoted value is an argument of the format, never the format.
        object.Execute(StringFormat("insert into q (v) values (%s);", SqlLite::Quote(c.value).c_str()).ToString());
        EXPECT_EQ(Single("select count(*) from q where v = " + SqlLite::Quote(c.value)), "1");
        object.Execute("delete from q;");
    }
}

TEST_F(SqlLiteTest, MaskLiteralsHidesEveryStringLiteral)
{
    struct Case {
        const char* sql;
        const char* masked;
    };
    const Case cases[] = {
        {"select 1", "select 1"},
        {"where a = 'x' and b = 7", "where a = '?' and b = 7"},
        {"values ('it''s', '')", "values ('?', '?')"},
        {"values ('unterminated", "values ('?'"},
        {"x'00ff'", "x'?'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SqlLite::MaskLiterals(c.sql), c.masked) << c.sql;
    }
}

namespace {

// Blocks inside a statement on the shared connection, holding that
// connection, until the test lets it go.
struct Latch {
    std::promise<void> entered;
    std::promise<void> release;
};

void BlockingFunction(sqlite3_context* context, int, sqlite3_value**)
{
    auto* latch = static_cast<Latch*>(sqlite3_user_data(context));
    latch->entered.set_value();
    latch->release.get_future().wait();
    sqlite3_result_int(context, 1);
}

}  // namespace

TEST_F(SqlLiteTest, ReadsUseTheReaderUnlessATransactionIsOpenOnTheSharedConnection)
{
    SqlConnectionSlot readerSlot{nullptr};
    Probe object;
    object.Open(m_file, &m_slot, &readerSlot);
    ASSERT_NE(readerSlot.load(), nullptr);
    object.Execute("create table t (x);");

    // A write stuck on the shared connection does not hold up a read.
    Latch latch;
    sqlite3_create_function(m_slot.load(), "block", 0, SQLITE_UTF8, &latch, &BlockingFunction, nullptr, nullptr);
    auto writer = std::async(std::launch::async, [&] {
        SqlLite other;
        other.Open(m_file, &m_slot, &readerSlot);
        other.Execute("insert into t values (block());");
    });
    latch.entered.get_future().wait();
    object.Execute("select count(*) from t");
    EXPECT_THAT(object.Rows(), ElementsAre(SqlRow{{"count(*)", "0"}}));
    latch.release.set_value();
    writer.get();

    // Inside a transaction the reads see its own rows.
    object.BeginTransaction();
    object.Execute("insert into t values (2);");
    object.Execute("select group_concat(x) as xs from t");
    object.RollbackTransaction();
    object.Execute("select group_concat(x) as xs from t");
    EXPECT_THAT(object.Rows(), ElementsAre(SqlRow{{"count(*)", "0"}}, SqlRow{{"xs", "1,2"}}, SqlRow{{"xs", "1"}}));

    // What the reader cannot run goes to the shared connection, errors
    // included; the reader never writes.
    object.Execute("create temp table scratch (y); insert into scratch values (7);");
    SqlRows rows;
    EXPECT_EQ(object.RunQuery(rows, "select y from scratch"), 1);
    EXPECT_EQ(ErrorText([&] { object.Execute("select * from missing where v = 'secret'"); }),
              "SQLite Error: sqlite3_exec returned error code: 1 error message: no such table: missing\n"
              "   sql: select * from missing where v = '?'");
    EXPECT_THAT(ErrorText([&] {
        SqlLite reader;
        reader.Open(m_file, &readerSlot);
        reader.Execute("insert into t values (3);");
    }), HasSubstr("readonly"));
    object.Close();
    EXPECT_EQ(readerSlot.load(), nullptr);
}

namespace {

// A second thread's work on the same slot, run while the test's own thread
// holds a transaction open: the test waits until that work either ended or
// waits for its turn, and only then ends its transaction.
class SecondThread {
public:
    SecondThread(SqlConnectionSlot& slot, std::function<void()> work)
        : m_slot(slot), m_done(std::async(std::launch::async, [this, work = std::move(work)] {
              try {
                  work();
              } catch (const SQLiteException& e) {
                  m_error = e.what();
              }
              m_finished = true;
          }))
    {
    }

    // True once the work ended or waits for the connection.
    [[nodiscard]] bool EndedOrWaiting() const
    {
        return testsupport::WaitUntil([&] { return m_finished.load() || m_slot.Waiting() > 0; });
    }
    // The work's failure text; empty when it succeeded.
    std::string Join()
    {
        m_done.get();
        return m_error;
    }

private:
    SqlConnectionSlot& m_slot;
    std::atomic<bool> m_finished{false};
    std::string m_error;
    std::future<void> m_done;
};

}  // namespace

// Two threads begin a transaction at the same moment: neither runs inside
// the other's, and both commit all of their rows.
TEST_F(SqlLiteTest, TransactionsOfTwoThreadsAtOnceBothCommit)
{
    SqlLite object;
    Attach(object);
    object.Execute("create table t (who text, n integer);");
    object.BeginTransaction();
    object.Execute("insert into t values ('first', 1);");
    SecondThread second(m_slot, [&] {
        SqlLite other;
        Attach(other);
        other.RunInTransaction([&] {
            other.Execute("insert into t values ('second', 1);");
            other.Execute("insert into t values ('second', 2);");
        });
    });
    ASSERT_TRUE(second.EndedOrWaiting());
    object.Execute("insert into t values ('first', 2);");
    object.CommitTransaction();
    EXPECT_EQ(second.Join(), "");
    EXPECT_EQ(Single("select group_concat(who || n, ' ') from (select * from t order by rowid)"),
              "first1 first2 second1 second2");
}

// A thread's transaction ends without commit, by its own rollback or by
// SQLite's after a failure: the single write another thread made meanwhile
// is stored, as it was told.
TEST_F(SqlLiteTest, AWriteOfAnotherThreadOutlivesATransactionRolledBack)
{
    struct Case {
        const char* name;
        // Ends the transaction begun on the object after the second thread
        // ended or waits.
        std::function<void(SqlLite&)> end;
    };
    const Case cases[] = {
        {"rolled back by its thread", [](SqlLite& object) { object.RollbackTransaction(); }},
        {"rolled back by SQLite",
         [](SqlLite& object) { EXPECT_THROW(object.Execute("insert into t values ('refused');"), SQLiteException); }},
    };
    SqlLite object;
    Attach(object);
    object.Execute("create table t (v text);"
                   "create trigger refuse before insert on t when new.v = 'refused' "
                   "begin select raise(rollback, 'refused'); end;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object.Execute("delete from t;");
        object.BeginTransaction();
        object.Execute("insert into t values ('undone');");
        SecondThread second(m_slot, [&] {
            SqlLite other;
            Attach(other);
            other.Execute("insert into t values ('kept');");
        });
        ASSERT_TRUE(second.EndedOrWaiting());
        c.end(object);
        EXPECT_FALSE(object.InTransaction());
        EXPECT_EQ(second.Join(), "");
        EXPECT_EQ(Single("select group_concat(v) from t"), "kept");
    }
}

// While a thread's transaction is open, another thread reads only what was
// committed: from the reader, or, without one, from the shared connection
// once the transaction ended.
TEST_F(SqlLiteTest, AReadOfAnotherThreadDuringATransactionSeesOnlyCommittedRows)
{
    for (const bool withReader : {true, false}) {
        SCOPED_TRACE(withReader ? "with a reader" : "without a reader");
        SqlConnectionSlot slot{nullptr};
        SqlConnectionSlot readerSlot{nullptr};
        SqlConnectionSlot* reader = withReader ? &readerSlot : nullptr;
        const std::string file = m_dir.File(withReader ? "reader.db" : "alone.db");
        SqlLite object;
        object.Open(file, &slot, reader);
        object.Execute("create table t (v text); insert into t values ('committed');");
        object.BeginTransaction();
        object.Execute("insert into t values ('uncommitted');");
        SqlRows rows;
        SecondThread second(slot, [&] {
            SqlLite other;
            other.Open(file, &slot, reader);
            other.RunQuery(rows, "select group_concat(v) from t");
        });
        ASSERT_TRUE(second.EndedOrWaiting());
        object.RollbackTransaction();
        EXPECT_EQ(second.Join(), "");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().front().second, "committed");
        object.Close();
    }
}

// A call waits once: for the connection's turn and then for the file's
// write lock, both together, at most the busy time-out of the process's
// clock. The turn is held by this test, the lock by another connection.
TEST_F(SqlLiteTest, ACallWaitsForTheTurnAndTheLockOnceInAll)
{
    using std::chrono::seconds;
    struct Case {
        const char* name;
        seconds turnHeld;
        seconds lockHeldAfter;
        bool stored;
    };
    const Case cases[] = {
        {"both within the time-out", seconds(20), seconds(9), true},
        {"both reach the time-out together", seconds(20), seconds(10), false},
        {"the lock alone within the time-out", seconds(0), seconds(29), true},
        {"the lock alone reaches it", seconds(0), seconds(30), false},
        {"the turn alone reaches it", seconds(30), seconds(0), false},
    };
    ASSERT_EQ(SqlLite::kBusyTimeout, std::chrono::milliseconds(30000));
    {
        SqlLite setup;
        Attach(setup);
        setup.Execute("create table t (n integer);");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HeldClock clock;
        SqlConnectionSlot holderSlot{nullptr};
        SqlLite holder;
        holder.Open(m_file, &holderSlot);
        holder.BeginTransaction();
        const bool holdTurn = c.turnHeld.count() > 0;
        if (holdTurn) {
            ASSERT_TRUE(m_slot.Take(fwk::Clock::SteadyTime::max()));
        }
        auto call = std::async(std::launch::async, [this] {
            return ErrorText([&] {
                SqlLite writer;
                Attach(writer);
                writer.Execute("insert into t values(1);");
            });
        });
        if (holdTurn) {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return m_slot.Waiting() == 1; }));
            clock.Advance(c.turnHeld);
            m_slot.Give(false);
        }
        if (c.turnHeld < seconds(30)) {
            ASSERT_TRUE(testsupport::WaitUntil([] { return SqlLite::LockWaiters() == 1; }));
            clock.Advance(c.lockHeldAfter);
        }
        if (c.stored) {
            holder.CommitTransaction();
        }
        const bool ended = call.wait_for(testsupport::kHangGuard) == std::future_status::ready;
        if (!c.stored) {
            holder.RollbackTransaction();
        }
        ASSERT_TRUE(ended) << "the call still waits once the time-out has passed";
        const std::string result = call.get();
        if (c.stored) {
            EXPECT_EQ(result, "<no exception>");
        } else {
            EXPECT_THAT(result, HasSubstr("database is locked"));
        }
        holder.Close();
    }
}

// A stop's writers on two connections wait side by side for the lock
// another program holds: they share the stop's one wait as the clock runs,
// so after 20 s both still wait, and both store once the lock is let go.
// Counted once for each of them, the 20 s would have spent the 30.
TEST_F(SqlLiteTest, TwoWritersOfAStopWaitingSideBySideShareTheWaitAsTheClockRuns)
{
    {
        SqlLite setup;
        Attach(setup);
        setup.Execute("create table t (n integer);");
    }
    testsupport::HeldClock clock;
    SqlConnectionSlot holderSlot{nullptr};
    SqlLite holder;
    holder.Open(m_file, &holderSlot);
    holder.BeginTransaction();
    SqlLite::SetOneLockWait(true);
    SqlConnectionSlot otherSlot{nullptr};
    const auto write = [this](SqlConnectionSlot* slot, int n) {
        return std::async(std::launch::async, [this, slot, n] {
            return ErrorText([&] {
                SqlLite writer;
                writer.Open(m_file, slot);
                writer.Execute("insert into t values(" + std::to_string(n) + ");");
            });
        });
    };
    auto first = write(&m_slot, 1);
    auto second = write(&otherSlot, 2);
    ASSERT_TRUE(testsupport::WaitUntil([] { return SqlLite::LockWaiters() == 2; }));
    clock.Advance(std::chrono::seconds(20));
    // A look of a writer after the move: the wait is named.
    EXPECT_TRUE(testsupport::WaitUntil([this] {
        const std::vector<std::string> lines = LogLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("waiting for the database's write lock") != std::string::npos;
        });
    }));
    holder.CommitTransaction();
    const bool ended = first.wait_for(testsupport::kHangGuard) == std::future_status::ready &&
                       second.wait_for(testsupport::kHangGuard) == std::future_status::ready;
    SqlLite::SetOneLockWait(false);
    ASSERT_TRUE(ended);
    EXPECT_EQ(first.get(), "<no exception>");
    EXPECT_EQ(second.get(), "<no exception>");
    EXPECT_EQ(Single("select count(*) from t;"), "2");
    holder.Close();
    if (sqlite3* db = otherSlot.load()) {
        sqlite3_close_v2(db);
    }
}
