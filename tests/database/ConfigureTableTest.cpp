/*
 * Exercises the settings store, which keeps its rows both in the SQLite table configure and in an
 * in-memory copy read through static calls. Tests write through a ConfigureTable object, then
 * compare what SQL finds in the table with what Get answers and with how far the change count
 * moved. Writes by a second connection are injected at chosen moments to check when the copy
 * notices them and when a checked write must hold back. Database path, connection, logger settings
 * and change count are shared by the process, so counts are compared with a base taken beforehand,
 * and tests that set up their own directory close the database and reset the logger at their end.
 */
#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseSchema.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

std::string GroupOf(const std::string& name)
{
    const auto rows = QueryRows("select group_id from configure where name = " + SqlLite::Quote(name));
    return rows.empty() ? "<none>" : rows.front();
}

// Reads the row by SQL and so bypasses the copy. Comparing its answer with ConfigureTable::Get is
// how the tests notice table and copy drifting apart.
std::string StoredValue(const std::string& name)
{
    const auto rows = QueryRows("select value from configure where name = " + SqlLite::Quote(name));
    return rows.empty() ? "<none>" : rows.front();
}

// The process's clock as the database's "%Y-%m-%d %H:%M:%S", shifted by the
// given hours.
std::string ClockText(int hours)
{
    // The hours become an SQLite time modifier: -25 gives '-25 hours', and 0 gives '0 hours',
    // which leaves the time as it is.
    return QueryRows("select " + SqlLite::ClockTime("datetime", "'" + std::to_string(hours) + " hours'")).front();
}

// An SQLite authorizer, called while a statement is being prepared; SQLITE_DENY makes the
// preparation fail with an error. For SQLITE_CREATE_TABLE the first text is the table's name,
// while for other actions it can be null, hence the check before strcmp. The match is exact, so
// creating a table of any other name is still allowed.
int RefuseConfigureCreation(void*, int action, const char* name, const char*, const char*, const char*)
{
    return action == SQLITE_CREATE_TABLE && name != nullptr && std::strcmp(name, "configure") == 0 ? SQLITE_DENY
                                                                                                 : SQLITE_OK;
}

}  // namespace

TEST(ConfigureTableTest, ReadsAnswerTheDefaultOnlyForMissingNames)
{
    TestDatabase database;
    ConfigureTable table;
    // An empty value is stored as a row of its own, so the two reads below can tell an empty
    // setting from a missing one.
    ASSERT_TRUE(table.Update("empty_text", ""));
    EXPECT_EQ(ConfigureTable::Get("no_such_setting", "fallback"), "fallback");
    EXPECT_EQ(ConfigureTable::Get("empty_text", "fallback"), "");
    EXPECT_EQ(ConfigureTable::Get("mta_port", "x"), "26");
    EXPECT_EQ(ConfigureTable::Get("Mta_Port", "x"), "x") << "names are case-sensitive";

    struct Case {
        const char* stored;
        int expected;
    };
    // The default applies when the text is not a number as a whole. "2.5" shows this: a parser
    // content with the leading digits would answer 2, but 25 is expected. "abc" must not become 0
    // either, while "-1" is a valid number and comes back unchanged.
    const Case cases[] = {{"25", 25}, {"2525", 2525}, {"-1", -1}, {"abc", 25}, {"", 25}, {"25 ", 25}, {"2.5", 25}};
    for (const Case& c : cases) {
        ASSERT_TRUE(table.Update("proxy_port", c.stored));
        EXPECT_EQ(ConfigureTable::GetInt("proxy_port", 25), c.expected) << '"' << c.stored << '"';
    }
    EXPECT_EQ(ConfigureTable::GetInt("no_such_setting", 7), 7);
}

TEST(ConfigureTableTest, UpdateWritesTheTableAndTheCopyAndMovesTheCount)
{
    TestDatabase database;
    ConfigureTable table;
    // The base is taken after the database is set up, because loading the settings moves the count
    // as well.
    const int count = ConfigureTable::ChangeCount();

    ASSERT_TRUE(table.Update("new_setting", "1"));
    // A name the table did not have is inserted under group 8; the update further down finds its
    // row and must leave the group at 3.
    EXPECT_EQ(GroupOf("new_setting"), "8");
    EXPECT_EQ(ConfigureTable::ChangeCount(), count + 1);

    ASSERT_TRUE(table.Update("admin_username", "root"));
    EXPECT_EQ(GroupOf("admin_username"), "3") << "an existing row keeps its group";
    EXPECT_EQ(StoredValue("admin_username"), "root");
    EXPECT_EQ(ConfigureTable::ChangeCount(), count + 2);

    // Each value would do damage if it were pasted into SQL or used as a format string: a lone
    // quote, printf directives, a text that closes the literal and adds a statement, and a line
    // break. They must come back unchanged from both table and copy.
    const std::string values[] = {"it's", "100% %s %n", "'); drop table configure; --", "line\nbreak"};
    for (const std::string& value : values) {
        ASSERT_TRUE(table.Update("smtp_message_554", value)) << value;
        EXPECT_EQ(StoredValue("smtp_message_554"), value);
        EXPECT_EQ(ConfigureTable::Get("smtp_message_554", ""), value);
    }
    // The 49 seeded rows plus new_setting. The other updates hit existing rows, and the table is
    // evidently still there after the value that spells out a drop.
    EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("50"));
}

TEST(ConfigureTableTest, FailedUpdateChangesNeitherCopyNorCount)
{
    TestDatabase database;
    ConfigureTable table;
    // The trigger lets the SQL itself fail: proxy_port has a row, so the write is an update and
    // aborts with SQLite's constraint error, code 19. An update that touched the copy before its
    // SQL had succeeded would show 2525 below.
    table.Execute("create trigger refuse before update on configure begin select raise(abort, 'read only'); end;");
    const int count = ConfigureTable::ChangeCount();
    EXPECT_FALSE(table.Update("proxy_port", "2525"));
    EXPECT_EQ(ConfigureTable::Get("proxy_port", ""), "25");
    EXPECT_EQ(ConfigureTable::ChangeCount(), count);
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Error: ConfigureTable::Update - failed - SQLite Error: "
                                                        "sqlite3_exec returned error code: 19 error message: "
                                                        "read only")));
}

TEST(ConfigureTableTest, ConcurrentWritersLeaveTableAndCopyAlike)
{
    // Every statement is logged at this level, which widens the gap
    // between a writer's SQL and its copy.
    TestDatabase database(fwk::kLogDebugThread);
    // Quick commits let a later writer overtake an earlier one.
    ConfigureTable().Execute("PRAGMA synchronous=OFF;");
    const int count = ConfigureTable::ChangeCount();
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    // In each round eight threads write different values to one name. Which thread wins is open,
    // but the value that ends up in the table must also be the one in the copy; if SQL and copy
    // were updated in different orders, they would disagree here.
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, round] {
                // Each thread has its own object, so the writers can meet only in the state the
                // objects share.
                ConfigureTable table;
                EXPECT_TRUE(table.Update("todays_totals", std::to_string(round) + "-" + std::to_string(t)));
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // The comparison waits until all threads are joined, since a writer still running could
        // change either side between the two reads. ASSERT ends the test at the first round that
        // differs.
        ASSERT_EQ(ConfigureTable::Get("todays_totals", "<copy>"), StoredValue("todays_totals")) << "round " << round;
    }
    // Every successful update counts once, even under contention: 8 threads times 100 rounds make
    // 800. A lost increment would leave the total short.
    EXPECT_EQ(ConfigureTable::ChangeCount(), count + kThreads * kRounds);
}

// Another process (zarn_setup on the same file) writes between a checked
// write's check and its write: the write reads the rows the check read again
// under the file's write lock, and when one changed, the check decides on
// what is stored then. A row the check did not read changes nothing.
TEST(ConfigureTableTest, ACheckedWriteChecksAgainWhatAnotherWriterStoredMeanwhile)
{
    struct Case {
        const char* name;
        const char* otherWrite;  // by another connection, during the first check
        std::vector<std::string> checked;
        bool stored;
    };
    // In the second case the first check reads 2600 and agrees, then the other writer stores 2700.
    // The row is found changed, the check runs again, reads 2700 and refuses, so web_port stays at
    // 4044. In the third case the changed row was not read by the check, so one run is enough and
    // the write goes through.
    const Case cases[] = {
        {"no other writer", nullptr, {"2600"}, true},
        {"the row the check read",
         "update configure set value = '2700' where name = 'proxy_port';",
         {"2600", "2700"},
         false},
        {"another row", "update configure set value = 'other' where name = 'todays_totals';", {"2600"}, true},
    };
    TestDatabase database;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts both rows back before each case, because the one before may have left 2700 in
        // either. The count is taken after this, so the reset is not part of it.
        ASSERT_TRUE(ConfigureTable().UpdateAll({{"proxy_port", "2600"}, {"web_port", "4044"}}));
        std::vector<std::string> checked;
        const auto check = [&](const ConfigureTable::Stored& stored) {
            checked.push_back(stored(setting::kProxyPort));
            // Writes on the first call only, which places the change between check and write.
            // Writing again on the second call would move the data while the check is deciding
            // under the lock.
            if (checked.size() == 1 && c.otherWrite != nullptr) {
                testsupport::WriteAsAnotherProgram(database.File(), c.otherWrite);
            }
            // An empty answer lets the write proceed; any other text refuses it and is handed back
            // as the refusal.
            return checked.back() == "2700" ? std::string("the proxy is on 2700") : std::string();
        };
        const int count = ConfigureTable::ChangeCount();

        const ConfigureTable::Checked written = ConfigureTable().UpdateChecked({{"web_port", "2700"}}, check);

        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(written.stored, c.stored);
        EXPECT_EQ(written.refusal, c.stored ? "" : "the proxy is on 2700");
        EXPECT_EQ(StoredValue("web_port"), c.stored ? "2700" : "4044");
        EXPECT_EQ(ConfigureTable::Get("web_port", ""), c.stored ? "2700" : "4044") << "the copy";
        // Once for the write, once for the other writer's row taken in at
        // the next page's look.
        ConfigureTable::Refresh();
        EXPECT_EQ(ConfigureTable::ChangeCount(), count + (c.stored ? 1 : 0) + (c.otherWrite != nullptr ? 1 : 0));
    }
}

// A checked write given the values its page showed: another writer that
// changed one of those rows after the page was drawn, even between the
// check and the write, makes it store nothing and name the row; a row the
// page did not show may change freely. A row the file lacks counts as the
// default the pages show.
TEST(ConfigureTableTest, ACheckedWriteStoresNothingWhenARowShownChangedMeanwhile)
{
    struct Case {
        const char* name;
        const char* otherWrite;  // by another connection, during the check
        ConfigureTable::Values shown;
        const char* changed;  // the row named; empty: stored
    };
    // A row that is gone counts as its default, 100 for bayesian_max. A page that showed 40
    // therefore sees a change and stores nothing, while one that showed 100 sees none and stores.
    // In the case that names expire_login_minutes, the unchanged smtp_message_554 is listed first,
    // so the answer must be the row that differs and not just the first one shown.
    const Case cases[] = {
        {"nothing shown", "update configure set value = '9' where name = 'expire_login_minutes';", {}, ""},
        {"as shown", nullptr, {{"expire_login_minutes", "10"}, {"smtp_message_554", "old"}}, ""},
        {"another row changed",
         "update configure set value = '1' where name = 'digest_report';",
         {{"expire_login_minutes", "10"}, {"smtp_message_554", "old"}},
         ""},
        {"a row shown changed",
         "update configure set value = '9' where name = 'expire_login_minutes';",
         {{"smtp_message_554", "old"}, {"expire_login_minutes", "10"}},
         "expire_login_minutes"},
        {"a row shown gone",
         "delete from configure where name = 'bayesian_max';",
         {{"bayesian_max", "40"}},
         "bayesian_max"},
        {"a missing row as the pages show it",
         "delete from configure where name = 'bayesian_max';",
         {{"bayesian_max", "100"}},
         ""},
    };
    TestDatabase database;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores all three rows, including bayesian_max, which the last two cases delete.
        ASSERT_TRUE(ConfigureTable().UpdateAll(
            {{"expire_login_minutes", "10"}, {"smtp_message_554", "old"}, {"bayesian_max", "40"}}));
        // Ignores the rows offered to it and never refuses, so whatever stops the write must come
        // from the comparison with the values shown.
        const auto check = [&c, &database](const ConfigureTable::Stored&) {
            if (c.otherWrite != nullptr) {
                testsupport::WriteAsAnotherProgram(database.File(), c.otherWrite);
            }
            return std::string();
        };
        const int count = ConfigureTable::ChangeCount();

        const ConfigureTable::Checked written =
            ConfigureTable().UpdateChecked({{"smtp_message_554", "new"}}, check, c.shown);

        const bool stored = std::string(c.changed).empty();
        EXPECT_EQ(written.changed, c.changed);
        EXPECT_EQ(written.stored, stored);
        EXPECT_EQ(written.refusal, "");
        EXPECT_EQ(StoredValue("smtp_message_554"), stored ? "new" : "old");
        EXPECT_EQ(ConfigureTable::Get("smtp_message_554", ""), stored ? "new" : "old") << "the copy";
        ConfigureTable::Refresh();  // as the next page does
        // Counts the write and the other writer's row separately: a case with both moves the count
        // by 2, and one where the other writer's change blocked the write moves it by 1.
        EXPECT_EQ(ConfigureTable::ChangeCount(), count + (stored ? 1 : 0) + (c.otherWrite != nullptr ? 1 : 0));
    }
}

// Another writer of the file (another connection, as zarn_setup is): its
// rows reach the copy at the next page's look, and at the change count (the
// mail's) once a second has passed since its last look, not before: the
// gateway's own mail rows move the file's data version at nearly every
// mail. The count moves only when a value of the copy differs then.
TEST(ConfigureTableTest, RowsAnotherWriterCommitsReachTheCopyAtAPageOrASecondLater)
{
    struct Case {
        const char* name;
        std::string otherWrite;
        const char* row;
        std::string value;  // what Get answers then, "-" the default
        int moves;
    };
    // The cases build on each other and must stay in this order: the row added is the one just
    // removed, and "the same value again" repeats the first case's text. The writer's name is part
    // of the text so that the second pass starts with a new value; with the same text its first
    // case would move nothing.
    const auto casesBy = [](const std::string& writer) {
        const std::string text = "Set by " + writer;
        return std::vector<Case>{
            {"a value changed", "update configure set value = '" + text + "' where name = 'smtp_message_554';",
             "smtp_message_554", text, 1},
            {"a row removed", "delete from configure where name = 'bayesian_max';", "bayesian_max", "-", 1},
            {"a row added", "insert into configure (group_id, name, value) values (8, 'bayesian_max', '55');",
             "bayesian_max", "55", 1},
            {"the same value again", "update configure set value = '" + text + "' where name = 'smtp_message_554';",
             "smtp_message_554", text, 0},
            {"another table", "update groups set description = description;", "smtp_message_554", text, 0},
        };
    };
    TestDatabase database;
    testsupport::HeldClock clock;
    for (const bool byPage : {true, false}) {
        for (const Case& c : casesBy(byPage ? "page" : "mail")) {
            SCOPED_TRACE(std::string(c.name) + (byPage ? " (page)" : " (mail)"));
            // A full second makes the ChangeCount call below look at the file, which starts a new
            // second from a known point.
            clock.Advance(std::chrono::seconds(1));
            const int count = ConfigureTable::ChangeCount();
            const std::string before = ConfigureTable::Get(c.row, "-");

            testsupport::WriteAsAnotherProgram(database.File(), c.otherWrite);

            if (byPage) {
                ConfigureTable::Refresh();
            } else {
                // At 999 ms the last look is still too recent, and at 1000 ms the next look is
                // due. The count asked for in between must not restart the second, or the final
                // look would come only 1 ms later and be skipped.
                clock.Advance(std::chrono::milliseconds(999));
                EXPECT_EQ(ConfigureTable::ChangeCount(), count) << "within the second since the last look";
                EXPECT_EQ(ConfigureTable::Get(c.row, "-"), before);
                clock.Advance(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(ConfigureTable::ChangeCount(), count + c.moves);
            EXPECT_EQ(ConfigureTable::Get(c.row, "-"), c.value);
            clock.Advance(std::chrono::seconds(1));
            EXPECT_EQ(ConfigureTable::ChangeCount(), count + c.moves) << "nothing more was committed";
        }
    }
}

TEST(ConfigureTableTest, CreateLoadsOncePerProcess)
{
    TestDatabase database(fwk::kLogInfo);
    // TestDatabase has already loaded the settings once. The second Create must find that and
    // leave both the count and the log line at one.
    EXPECT_EQ(ConfigureTable::ChangeCount(), 1);
    ConfigureTable table;
    table.Create();
    EXPECT_EQ(ConfigureTable::ChangeCount(), 1);
    const auto lines = database.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Info: Database environment..."), 1);
}

TEST(ConfigureTableTest, FailedLoadLeavesDefaultsAndTriesAgain)
{
    testsupport::TempDir dir;
    fwk::Logger::SetSettings(dir.Path(), fwk::kLogInfo, false, false);
    // A new file without any tables, so the load's select has nothing to read and fails.
    ZarnDatabase::SetDatabasePath(dir.File("empty.db"));
    {
        ConfigureTable table;
        table.Create();
        // A failed load leaves the count at 0, so it does not pass for a finished one. That is
        // what lets the second Create below try again, whereas after a successful load it does
        // nothing.
        EXPECT_EQ(ConfigureTable::ChangeCount(), 0);
        EXPECT_EQ(ConfigureTable::Get("proxy_port", "25"), "25");
        EXPECT_THAT(testsupport::ReadLines(fwk::LogFile::GetFileName()),
                    ElementsAre("Error: ConfigureTable::Create - failed - SQLite Error: sqlite3_exec returned error "
                                "code: 1 error message: no such table: configure",
                                "   sql: select name, value, created_date from configure;"));

        // Just the three columns the load selects, with a value that differs from the default
        // asked for, so 2525 can only have come from the file.
        table.Execute("create table configure (name, value, created_date); "
                      "insert into configure values ('proxy_port', '2525', null);");
        table.Create();
        EXPECT_EQ(ConfigureTable::ChangeCount(), 1);
        EXPECT_EQ(ConfigureTable::Get("proxy_port", "25"), "2525");
        DatabaseManager manager;
        manager.Close();
    }
    // The logger's settings outlive the test; without this, later tests in the process would still
    // log to this test's directory.
    fwk::Logger::SetSettings("", 1, true, true);
}

TEST(ConfigureTableTest, CheckLastReportAnswersTheTimeOnlyWhenDue)
{
    // With the clock held, the time answered by CheckLastReport and the one ClockText(0) computes
    // afterwards are the same second and can be compared as text.
    testsupport::HeldClock clock;
    TestDatabase database;
    ConfigureTable table;
    struct Case {
        std::string last;
        int hours;
        bool due;
    };
    // The limit is inclusive: exactly 24 hours ago is due. With 0 hours any past time is due, and
    // an empty last time counts as due too. The text with quotes must be compared as a plain
    // value; read as SQL, its condition would be true and make the report due.
    const Case cases[] = {
        {ClockText(-25), 24, true},
        {ClockText(-24), 24, true},
        {ClockText(-1), 24, false},
        {ClockText(-1), 0, true},
        {"", 24, true},
        {"x' or '1'='1", 24, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.CheckLastReport(c.last, c.hours), c.due ? ClockText(0) : "") << c.last;
    }
    EXPECT_THAT(database.LogLines(), Not(Contains(HasSubstr("CheckLastReport"))));
}

TEST(ConfigureTableTest, RebuildKeepsEverySettingAndAddsMissingSeeds)
{
    testsupport::TempDir dir;
    fwk::Logger::SetSettings(dir.Path(), fwk::kLogInfo, false, false);
    ZarnDatabase::SetDatabasePath(dir.File("old.db"));
    {
        // The table as an old version left it: few settings, no seed groups.
        ConfigureTable table;
        table.Execute(DatabaseSchema::CreationText(SchemaTable::kGroups));
        // Four settings, one of them (custom) without a seed row and filed under group 6, to show
        // what the rebuild keeps and what it assigns anew.
        table.Execute("create table configure (configure_id integer primary key autoincrement, group_id integer, "
                      "name varchar unique, value varchar not null, created_date date default CURRENT_TIMESTAMP); "
                      "insert into configure (group_id, name, value) values (1, 'database_version', '31'); "
                      "insert into configure (group_id, name, value) values (3, 'admin_password', 'old-secret'); "
                      "insert into configure (group_id, name, value) values (8, 'proxy_port', '2525'); "
                      "insert into configure (group_id, name, value) values (6, 'custom', 'it''s kept');");

        table.UpdateVersion32();
        // The old version number is restored over the seed like any other setting; the rebuild
        // does not raise it.
        EXPECT_EQ(StoredValue("database_version"), "31");
        EXPECT_EQ(StoredValue("proxy_port"), "2525");
        EXPECT_EQ(StoredValue("admin_password"), "old-secret");
        EXPECT_EQ(StoredValue("custom"), "it's kept");
        EXPECT_EQ(GroupOf("custom"), "8") << "a name without a seed row gets group 8";
        EXPECT_EQ(GroupOf("admin_password"), "3");
        EXPECT_EQ(StoredValue("use_bayesian"), "0") << "a seed the old table lacked";
        EXPECT_EQ(GroupOf("use_bayesian"), "11");
        // 49 seeds plus custom; the other three restored settings take the place of their seed
        // rows.
        EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("50"));
        // One change per restored setting, and one for the seeds the rebuild
        // added, which the copy takes from the file.
        EXPECT_EQ(ConfigureTable::ChangeCount(), 5);
        EXPECT_EQ(ConfigureTable::Get("use_bayesian", ""), "0");
        EXPECT_EQ(ConfigureTable::Get("custom", ""), "it's kept");

        const auto lines = testsupport::ReadLines(fwk::LogFile::GetFileName());
        // The list is exact, so an extra line would fail as well. Settings are restored in order
        // of name, and the password's value is masked so that it does not reach the log.
        EXPECT_THAT(lines, ElementsAre("Info: backup table - configure", "Info: drop table - configure",
                                       "Info: create table - configure", "Info: restore table - configure",
                                       "Info: restore data name(admin_password), value(********)",
                                       "Info: restore data name(custom), value(it's kept)",
                                       "Info: restore data name(database_version), value(31)",
                                       "Info: restore data name(proxy_port), value(2525)",
                                       "Info: table - configure successfully rebuilt"));
        DatabaseManager manager;
        manager.Close();
    }
    fwk::Logger::SetSettings("", 1, true, true);
}

TEST(ConfigureTableTest, FailedRebuildLeavesTheOldTable)
{
    TestDatabase database;
    ConfigureTable table;
    // Plain SQL gives the old table a value that differs from its seed of 25, so the old table can
    // be told from a newly seeded one.
    table.Execute("update configure set value = '2525' where name = 'proxy_port';");
    // Denies just the creation of configure, a step that comes after the backup and the drop, so
    // the rebuild fails when the old table has already been given up.
    sqlite3_set_authorizer(ZarnDatabase::Connection().load(), &RefuseConfigureCreation, nullptr);
    table.UpdateVersion32();
    // Takes the authorizer off again before the checks, since it stays on the connection until it
    // is replaced.
    sqlite3_set_authorizer(ZarnDatabase::Connection().load(), nullptr, nullptr);

    // The 49 rows together with the value 2525 show that the old table is back, not an empty or a
    // newly seeded one.
    EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("49"));
    EXPECT_EQ(StoredValue("proxy_port"), "2525");
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Error: ConfigureTable::UpdateVersion32 - failed - ")));
    EXPECT_THAT(database.LogLines(), Not(Contains("Info: table - configure successfully rebuilt")));
}
