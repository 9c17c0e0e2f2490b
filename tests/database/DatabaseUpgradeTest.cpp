// Upgrades of database files made by hand in the layouts of earlier
// versions (tests/data/database), started the way the service starts.

#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseSchema.h"
#include "database/DatabaseUpgrade.h"
#include "database/SQLiteException.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using testsupport::QueryRows;

namespace {

constexpr const char* kUpgradeStart = "Info: Initialising database configure table....";
constexpr const char* kInitialiseStart = "Info: Open database....";

// The names of every table and index, and each table's column names.
struct Layout {
    std::map<std::string, std::set<std::string>> columns;
    std::set<std::string> indexes;
};

using Query = std::vector<std::string> (*)(sqlite3* db, const std::string& sql);

std::vector<std::string> RawQuery(sqlite3* db, const std::string& sql)
{
    std::vector<std::string> rows;
    const auto collect = [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0] != nullptr ? values[0] : "NULL");
        return 0;
    };
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), collect, &rows, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "");
        sqlite3_free(error);
    }
    return rows;
}

std::vector<std::string> SharedQuery(sqlite3*, const std::string& sql)
{
    return QueryRows(sql);
}

Layout ReadLayout(Query query, sqlite3* db = nullptr)
{
    Layout layout;
    for (const std::string& table :
         query(db, "select name from sqlite_master where type = 'table' and name not like 'sqlite_%'")) {
        const auto names = query(db, "select name from pragma_table_info('" + table + "')");
        layout.columns[table] = std::set<std::string>(names.begin(), names.end());
    }
    for (const std::string& index :
         query(db, "select name from sqlite_master where type = 'index' and name not like 'sqlite_%'")) {
        layout.indexes.insert(index);
    }
    return layout;
}

// The layout of a database made new, built in memory from the same
// creation texts.
Layout NewDatabaseLayout()
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const DatabaseSchema::CreationStep& step : DatabaseSchema::CreationSteps()) {
        for (SchemaTable table : step.tables) {
            RawQuery(db, DatabaseSchema::CreationText(table));
        }
    }
    Layout layout = ReadLayout(&RawQuery, db);
    sqlite3_close(db);
    return layout;
}

std::string Fixture(const std::string& name)
{
    const std::string text = testsupport::ReadFile(std::string(ZARN_TEST_DATA_DIR) + "/database/" + name);
    if (text.empty()) {
        ADD_FAILURE() << "missing fixture " << name;
    }
    return text;
}

// Refuses to create (or, with SQLITE_READ, to read) the table named in the
// test, on every connection opened while the hook is registered.
const char* g_refusedTable = nullptr;
int g_refusedAction = SQLITE_CREATE_TABLE;

int RefuseTable(void*, int action, const char* name, const char*, const char*, const char*)
{
    const bool refused = action == g_refusedAction && name != nullptr && g_refusedTable != nullptr &&
                         std::strcmp(name, g_refusedTable) == 0;
    return refused ? SQLITE_DENY : SQLITE_OK;
}

int InstallRefusal(sqlite3* db, const char**, const struct sqlite3_api_routines*)
{
    sqlite3_set_authorizer(db, &RefuseTable, nullptr);
    return SQLITE_OK;
}

using AutoExtension = void (*)();

long CountOf(const std::vector<std::string>& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line);
}

class DatabaseUpgradeTest : public testing::Test {
protected:
    void SetUp() override { SetLogLevel(fwk::kLogInfo); }

    void TearDown() override
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<AutoExtension>(&InstallRefusal));
        g_refusedAction = SQLITE_CREATE_TABLE;
        CloseDatabase();
        fwk::Logger::SetSettings("", 1, true, true);
    }

    void SetLogLevel(int level) { fwk::Logger::SetSettings(m_dir.Path(), level, false, false); }

    // Writes a database file from fixtures applied in order, then changes
    // its stored version when one is given.
    void MakeFile(const std::vector<std::string>& fixtures, const char* version = nullptr)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
        for (const std::string& fixture : fixtures) {
            RawQuery(db, Fixture(fixture));
        }
        if (version != nullptr) {
            RawQuery(db, std::string("update configure set value = '") + version +
                             "' where name = 'database_version';");
        }
        sqlite3_close(db);
    }

    // A start of the service on the file, after closing what an earlier one
    // left open.
    bool Start()
    {
        CloseDatabase();
        m_startLine = LogLines().size();
        return DatabaseManager::Create(m_file);
    }

    static void CloseDatabase()
    {
        try {
            DatabaseManager manager;
            manager.Close();
        } catch (const SQLiteException&) {
            // Never opened, or already closed.
        }
    }

    std::vector<std::string> LogLines() const { return testsupport::ReadLines(fwk::LogFile::GetFileName()); }

    // The lines the last start's upgrade logged, up to the table
    // initialisation.
    std::vector<std::string> UpgradeLines() const
    {
        const std::vector<std::string> lines = LogLines();
        const auto start = lines.begin() + static_cast<long>(std::min(m_startLine, lines.size()));
        const auto end = std::find(start, lines.end(), kInitialiseStart);
        return {std::find(start, end, kUpgradeStart), end};
    }

    // Rows of the file read on a connection of the test's own: a failed
    // start leaves no shared one.
    std::vector<std::string> FileRows(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(m_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::vector<std::string> rows = RawQuery(db, sql);
        sqlite3_close(db);
        return rows;
    }

    static std::string Setting(const std::string& name)
    {
        const auto rows = QueryRows("select value from configure where name = '" + name + "'");
        return rows.empty() ? "<none>" : rows.front();
    }

    testsupport::TempDir m_dir;
    std::string m_file = m_dir.File("zarn.db");
    size_t m_startLine = 0;
};

// What every upgraded file must look like afterwards.
void ExpectCurrentFile()
{
    EXPECT_EQ(ConfigureTable::Get("database_version", ""), "47");
    EXPECT_THAT(QueryRows("select value from configure where name = 'database_version'"), ElementsAre("47"));

    const Layout expected = NewDatabaseLayout();
    const Layout upgraded = ReadLayout(&SharedQuery);
    EXPECT_EQ(upgraded.indexes, expected.indexes);
    ASSERT_EQ(upgraded.columns.size(), expected.columns.size());
    for (const auto& [table, columns] : expected.columns) {
        const auto found = upgraded.columns.find(table);
        ASSERT_NE(found, upgraded.columns.end()) << table;
        EXPECT_EQ(found->second, columns) << table;
    }

    // Every setting has its row, holding what the program read without it.
    for (const SettingDef* row : SettingsTable::All()) {
        if (row->store == SettingStore::kDatabase && row->seed != SettingSeed::kHashedPassword) {
            EXPECT_THAT(QueryRows("select count(*) from configure where name = " + SqlLite::Quote(row->name)),
                        ElementsAre("1"))
                << row->name;
        }
    }
    EXPECT_THAT(QueryRows("select value from configure where name in ('use_report_spam', 'view_body_max') "
                          "order by name"),
                ElementsAre("0", "200"));
    EXPECT_THAT(QueryRows("select description from quarantined_by order by quarantined_by_id"),
                ElementsAre("Vantrel", "RBL", "Black Listed", "No MessageID", "Vantrel(IP)", "Custom Filter",
                            "SPF(Lite)", "Bayesian"));
    EXPECT_THAT(QueryRows("select count(*) from groups where description in ('Bypass', 'Bayesian') "
                          "group by description"),
                ElementsAre("1", "1"));
    for (const char* name : {"Action", "gray_listing", "shutdown", "todays_totals", "yesterday_totals",
                             "last_report_datetime", "digest_report", "digest_report_time", "digest_report_custom",
                             "proxy_port", "mta_port", "web_port", "use_auto_report", "use_auto_generate_user",
                             "logging_level", "bayesian_max", "use_bayesian", "bayesian_active"}) {
        EXPECT_THAT(QueryRows(std::string("select count(*) from configure where name = '") + name + "'"),
                    ElementsAre("1"))
            << name;
    }
    // The rows kept through every version.
    EXPECT_THAT(QueryRows("select value from white_listing"), Contains("friend@example.org"));
    EXPECT_THAT(QueryRows("select value from black_listing"), ElementsAre("spammer@example.com"));
    // A row stored before says it holds its lines as the client sent them.
    EXPECT_THAT(QueryRows("select email_subject, quarantined_by_id, rescued, email_body_view, email_body_unstuffed "
                          "from quarantined"),
                ElementsAre("Old spam|3|0||0"));
}

struct VersionCase {
    const char* name;
    std::vector<std::string> fixtures;
    const char* version = nullptr;  // stored in place of the fixtures' own
};

class UpgradeFromVersionTest : public DatabaseUpgradeTest, public testing::WithParamInterface<VersionCase> {};

}  // namespace

TEST_P(UpgradeFromVersionTest, EndsInTheCurrentLayoutAndKeepsTheData)
{
    MakeFile(GetParam().fixtures, GetParam().version);
    ASSERT_TRUE(Start());
    EXPECT_THAT(LogLines(), Not(Contains(StartsWith("Error: DatabaseManager::UpgradeDatabase"))));
    ExpectCurrentFile();

    ASSERT_TRUE(Start());
    EXPECT_THAT(UpgradeLines(), Contains("Info: DatabaseManager::UpgradeDatabase - version 47 ok"));
    ExpectCurrentFile();
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeFromVersionTest,
                         testing::Values(VersionCase{"v1", {"version-1.sql"}},
                                         VersionCase{"v29", {"version-30.sql", "version-29.sql"}},
                                         VersionCase{"v30", {"version-30.sql"}},
                                         VersionCase{"v34", {"version-30.sql", "version-34.sql"}},
                                         VersionCase{"v36", {"version-30.sql", "version-34.sql", "version-37.sql"},
                                                     "36"},
                                         VersionCase{"v37", {"version-30.sql", "version-34.sql", "version-37.sql"}}),
                         [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(DatabaseUpgradeTest, VersionOneRunsTheWholeChain)
{
    MakeFile({"version-1.sql"});
    ASSERT_TRUE(Start());
    const std::vector<std::string> lines = UpgradeLines();
    EXPECT_THAT(lines, Contains("Info: DatabaseManager::UpgradeDatabase - version 1 to 47"));
    EXPECT_EQ(CountOf(lines, "Info: Create Table - email_header_type"), 1);
    EXPECT_EQ(CountOf(lines, "Info: Re-Create Table - user"), 1);
    EXPECT_EQ(CountOf(lines, "Info: table - configure successfully rebuilt"), 1);

    EXPECT_THAT(QueryRows("select email_sourceip from quarantined"), ElementsAre("0.0.0.0"));
    EXPECT_THAT(QueryRows("select value, type, active from rbl_list order by rbl_id"),
                ElementsAre("ip1.rbl.invalid|0|1", "uri.rbl.invalid|1|1", "ip2.rbl.invalid|0|1"))
        << "the first block-list layout is replaced by the seeded zones";
    // Settings the chain inserts, the rebuild of step 31 and what the file had.
    EXPECT_EQ(Setting("gray_listing"), "0") << "grey listing starts off in an upgraded database";
    EXPECT_EQ(Setting("bayesian_max"), "40") << "the rebuild seeded it before the Bayesian step";
    EXPECT_EQ(Setting("bayesian_active"), "0");
    EXPECT_EQ(Setting("admin_password"), "Old-Admin-Secret") << "the administrator can still log in";
    EXPECT_THAT(QueryRows("select count(*) from user"), ElementsAre("0"));
}

// The operator finds how an upgrade went by the method's name
// (grep UpgradeDatabase): where it started, and that it ended.
TEST_F(DatabaseUpgradeTest, AnUpgradeLogsWhereItStartsEachStepAndHowItEnds)
{
    MakeFile({"version-30.sql", "version-34.sql"});
    ASSERT_TRUE(Start());
    EXPECT_THAT(
        UpgradeLines(),
        ElementsAre(kUpgradeStart, "Info: Database environment...", "Info: logging_level::2",
                    "Info: proxy_hostname::", "Info: proxy_port::25", "Info: mta_hostname::mail.example.net",
                    "Info: mta_port::2525", "Info: web_hostname::", "Info: web_port::4044",
                    "Info: DatabaseManager::UpgradeDatabase - version 34 to 47", "Info: Create Table - bayesian",
                    "Info: Update Table - groups", "Info: Update Table - configure",
                    "Info: Update Table - quarantined_by", "Info: Alter Table - quarantined",
                    "Info: Alter Table - gray_listing", "Info: Clear Table - white_listing_ip",
                    "Info: Migrate Table - trusted_ip", "Info: Alter Table - quarantined",
                    "Info: Alter Table - gray_listing", "Info: Alter Table - delivered", "Info: Alter Table - track",
                    "Info: Alter Table - bayesian add new column email_to",
                    "Info: Alter Table - delivered add new column bayesian_id",
                    "Info: Alter Table - bayesian add new column email_owner",
                    "Info: Alter Table - user add new column user_known_addresses",
                    "Info: Update Table - user, configure known addresses as written",
                    "Info: Alter Table - quarantined, gray_listing add new column email_body_unstuffed",
                    "Info: Create Table - list_change and its triggers",
                    "Info: Alter Table - list_change add own_count, rbl_list triggers",
                    "Info: Create Table - quarantined_recipient, alter table digest_queue add new columns",
                    "Info: DatabaseManager::UpgradeDatabase - version 34 to 47 done",
                    "Info: DatabaseManager::UpgradeDatabase - settings given a row: report_spam_action, "
                    "view_body_max, digest_report_from, digest_report_bayesian, use_rejected, smtp_message_554, "
                    "include_reason_554, use_expire_login, admin_known_addresses, expire_login_minutes, "
                    "housekeeping_quaratine, housekeeping_graylisting, housekeeping_graylisting_friends, "
                    "housekeeping_delivered, housekeeping_tracked, housekeeping_bayesian, use_report_spam, "
                    "use_spf"));
    EXPECT_EQ(Setting("bayesian_max"), "100") << "the value an upgraded database gets";
    EXPECT_THAT(QueryRows("select value, active from rbl_list order by rbl_id"),
                ElementsAre("site.zone.invalid|1", "links.zone.invalid|0"));
    EXPECT_THAT(QueryRows("select value from bypass"), ElementsAre("postmaster@example.net"));
}

TEST_F(DatabaseUpgradeTest, RestoredSettingsKeepTheirValuesAndNeverLogPasswords)
{
    SetLogLevel(fwk::kLogDebugThread);
    MakeFile({"version-30.sql"});
    ASSERT_TRUE(Start());
    const std::vector<std::string> lines = LogLines();
    EXPECT_THAT(lines, Contains("Info: restore data name(admin_password), value(********)"));
    EXPECT_THAT(lines, Contains("Info: restore data name(user_password), value(********)"));
    EXPECT_THAT(lines, Contains("Info: restore data name(mta_port), value(2525)"));
    const std::string log = testsupport::ReadFile(fwk::LogFile::GetFileName());
    for (const char* secret : {"Old-Admin-Secret", "Old-User-Secret", "Alice-Secret"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }

    EXPECT_EQ(Setting("admin_password"), "Old-Admin-Secret");
    EXPECT_EQ(Setting("mta_port"), "2525");
    EXPECT_EQ(Setting("SetupWizardComplete"), "yes");
    EXPECT_EQ(Setting("gray_listing"), "1") << "the administrator's choice stays";
    EXPECT_EQ(Setting("logging_level"), "2");
    EXPECT_THAT(QueryRows("select user_name, user_email, user_active from user"),
                ElementsAre("alice|alice@example.net|1"));
}

TEST_F(DatabaseUpgradeTest, IPListsStoredAsIntegersBecomeDottedText)
{
    MakeFile({"version-30.sql", "version-29.sql"});
    ASSERT_TRUE(Start());
    EXPECT_THAT(QueryRows("select group_id, ip, description from black_listing_ip order by description"),
                ElementsAre("6|192.0.2.7|bulk sender", "6|10.0.0.200|hijacked host"));
    EXPECT_THAT(QueryRows("select group_id, ip, description from trusted_ip order by description"),
                ElementsAre("6|172.16.0.129|backup mx", "6|10.0.0.200|gateway", "6|192.168.1.10|office"))
        << "signed and unsigned forms alike";
    EXPECT_THAT(QueryRows("select count(*) from white_listing_ip"), ElementsAre("0"))
        << "the white IP list is emptied on the way to the current version";
}

TEST_F(DatabaseUpgradeTest, VersionThirtySevenEmptiesTheWhiteIPListAndMigratesTrustedClients)
{
    MakeFile({"version-30.sql", "version-34.sql", "version-37.sql"});
    ASSERT_TRUE(Start());
    EXPECT_THAT(QueryRows("select count(*) from white_listing_ip"), ElementsAre("0"));
    EXPECT_THAT(QueryRows("select ip, description from trusted_ip order by description"),
                ElementsAre("172.16.0.129|backup mx", "10.0.0.200|gateway", "192.168.1.10|office"));
    EXPECT_THAT(QueryRows("select email_subject, spam from bayesian"), ElementsAre("Old spam|1"));
    EXPECT_EQ(Setting("bayesian_max"), "100");
    EXPECT_EQ(Setting("use_bayesian"), "1");
    EXPECT_THAT(UpgradeLines(), Not(Contains("Info: Create Table - bayesian")));
}

// A new file holds the current layout, and its known addresses as
// written: no upgrade step may touch it.
TEST_F(DatabaseUpgradeTest, NewDatabaseIsStoredAtTheCurrentVersion)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(Setting("database_version"), "47");
    EXPECT_THAT(UpgradeLines(), IsEmpty()) << "a new database is not upgraded";

    ASSERT_TRUE(Start());
    EXPECT_THAT(UpgradeLines(), ElementsAre(kUpgradeStart, "Info: DatabaseManager::UpgradeDatabase - version 47 ok"));
    EXPECT_EQ(ReadLayout(&SharedQuery).indexes, NewDatabaseLayout().indexes);
}

namespace {

struct AddressCase {
    const char* name;
    const char* version;  // stored before the start
    const char* user;     // alice's known addresses afterwards
    const char* admin;    // the administrator's afterwards
};

class KnownAddressesTest : public DatabaseUpgradeTest, public testing::WithParamInterface<AddressCase> {};

}  // namespace

// Earlier versions stored the known login addresses byte-reversed; the
// upgrade turns them round once, and a file at the current version keeps
// them as they are.
TEST_P(KnownAddressesTest, AreTurnedRoundOnceFromAnEarlierVersion)
{
    MakeFile({"version-30.sql", "version-34.sql", "version-37.sql"}, GetParam().version);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
    RawQuery(db, "alter table user add column user_known_addresses varchar default ''; "
                 "update user set user_known_addresses = '3.2.0.127 9.5.0.127 junk' where user_name = 'alice'; "
                 "insert into user (user_name, user_password, user_email, user_group_id, user_alias) "
                 "values ('bob', 'Bob-Secret', 'bob@example.net', 2, 'bob@example.net'); "
                 "insert into configure (group_id, name, value) values (8, 'admin_known_addresses', '4.3.2.1');");
    sqlite3_close(db);

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(Start());
        EXPECT_THAT(LogLines(), Not(Contains(StartsWith("Error:"))));
        EXPECT_THAT(QueryRows("select user_name || ':' || user_known_addresses from user order by user_name"),
                    ElementsAre(std::string("alice:") + GetParam().user, "bob:"));
        EXPECT_EQ(Setting("admin_known_addresses"), GetParam().admin);
        EXPECT_EQ(ConfigureTable::Get("admin_known_addresses", ""), GetParam().admin) << "the copy in memory";
        EXPECT_EQ(Setting("database_version"), "47");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, KnownAddressesTest,
    testing::Values(AddressCase{"v42", "42", "127.0.2.3 127.0.5.9 junk", "1.2.3.4"},
                    AddressCase{"v38", "38", "127.0.2.3 127.0.5.9 junk", "1.2.3.4"},
                    AddressCase{"v43", "43", "3.2.0.127 9.5.0.127 junk", "4.3.2.1"},
                    AddressCase{"v44", "44", "3.2.0.127 9.5.0.127 junk", "4.3.2.1"},
                    AddressCase{"v45", "45", "3.2.0.127 9.5.0.127 junk", "4.3.2.1"},
                    AddressCase{"v46", "46", "3.2.0.127 9.5.0.127 junk", "4.3.2.1"}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

// A file the upgrade could not finish is in no layout the program knows:
// the start fails, saying where the file stays and that the next start
// goes on from there.
TEST_F(DatabaseUpgradeTest, StepFailingHalfWayFinishesAtTheNextStart)
{
    MakeFile({"version-30.sql"});
    g_refusedTable = "bayesian";
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<AutoExtension>(&InstallRefusal)), SQLITE_OK);
    EXPECT_FALSE(Start()) << "no start on a file the upgrade left half way";
    EXPECT_THAT(DatabaseManager::GetFailureReason(),
                AllOf(StartsWith("it could not be brought to this program's layout (version 47) - SQLite Error: "
                                 "sqlite3_exec returned error code: 23 error message: not authorized"),
                      EndsWith(": the file stays at version 30, and the next start runs the upgrade again from "
                               "there")));
    EXPECT_THAT(LogLines(), Contains("Error: DatabaseManager::Create - failed - " +
                                     DatabaseManager::GetFailureReason()));
    EXPECT_THAT(LogLines(), Not(Contains(kInitialiseStart))) << "no table is initialised";
    const std::vector<std::string> failed = UpgradeLines();
    EXPECT_THAT(failed, Contains(StartsWith("Error: DatabaseManager::UpgradeDatabase - failed - SQLite Error: "
                                            "sqlite3_exec returned error code: 23")));
    EXPECT_THAT(failed, Not(Contains("Info: Alter Table - track"))) << "the steps after the failure are skipped";
    EXPECT_THAT(FileRows("select value from configure where name = 'database_version'"), ElementsAre("30"));
    EXPECT_THAT(FileRows("select count(*) from sqlite_master where name = 'bypass'"), ElementsAre("1"))
        << "the steps before it stay done";

    sqlite3_cancel_auto_extension(reinterpret_cast<AutoExtension>(&InstallRefusal));
    ASSERT_TRUE(Start());
    const std::vector<std::string> again = UpgradeLines();
    EXPECT_THAT(again, Contains("Info: Create Table - bypass")) << "the chain runs again from version 30";
    EXPECT_THAT(again, Not(Contains(StartsWith("Error:"))));
    ExpectCurrentFile();
    EXPECT_THAT(QueryRows("select count(*) from configure group by name having count(*) > 1"), IsEmpty());
    EXPECT_THAT(QueryRows("select ip from trusted_ip order by ip"),
                ElementsAre("10.0.0.200", "172.16.0.129", "192.168.1.10"));
}

// The quarantine of an earlier version gets its index of recipients, so the
// digest finds the rows stored before the upgrade; a second start adds
// nothing.
TEST_F(DatabaseUpgradeTest, TheQuarantineStoredBeforeIsIndexedByRecipient)
{
    MakeFile({"version-30.sql", "version-34.sql", "version-37.sql"});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
    RawQuery(db, "insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id, "
                 "created_date) values ('a@x.test', '<alice@example.net> <bob@example.net>', 'to both', 'b', 3, "
                 "datetime('now', '-10 minutes')), ('a@x.test', '<bob@example.net>', 'to bob', 'b', 3, "
                 "datetime('now', '-5 minutes')); "
                 "insert into digest_queue (user_id) values (1);");
    sqlite3_close(db);

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(Start());
        EXPECT_THAT(LogLines(), Not(Contains(StartsWith("Error:"))));
        EXPECT_EQ(Setting("database_version"), "47");
        EXPECT_THAT(QueryRows("select r.recipient || '|' || q.email_subject || '|' || "
                              "(r.created_date = q.created_date) from quarantined_recipient r "
                              "inner join quarantined q on q.quarantined_id = r.quarantined_id "
                              "order by r.quarantined_id, r.recipient"),
                    ElementsAre("alice@example.net|to both|1", "bob@example.net|to both|1", "bob@example.net|to bob|1"));
        EXPECT_THAT(QueryRows("select count(*) from sqlite_master where type = 'trigger' and "
                              "tbl_name = 'quarantined'"),
                    ElementsAre("2"));
        EXPECT_THAT(QueryRows("select ifnull(report_since, 'none') || '|' || aliases_sent from digest_queue"),
                    ElementsAre("none|0"))
            << "an entry of the earlier version covers the time since the stored one";
    }
}

// Without its settings the file's version is unknown, and so is every
// choice of its operator: no start on the built-in defaults. Once they can
// be read, the same file is upgraded.
TEST_F(DatabaseUpgradeTest, SettingsThatCannotBeReadFailTheStartUntilTheyCanBe)
{
    MakeFile({"version-1.sql"});
    g_refusedTable = "configure";
    g_refusedAction = SQLITE_READ;
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<AutoExtension>(&InstallRefusal)), SQLITE_OK);
    EXPECT_FALSE(Start());
    EXPECT_THAT(DatabaseManager::GetFailureReason(),
                AllOf(StartsWith("its settings cannot be read - SQLite Error: "), HasSubstr("prohibited"),
                      EndsWith(": the file stays as it is, and the next start reads it again")));
    EXPECT_THAT(LogLines(), Contains("Error: DatabaseManager::Create - failed - " +
                                     DatabaseManager::GetFailureReason()));
    EXPECT_THAT(LogLines(), Not(Contains(HasSubstr("unknown version"))));
    EXPECT_THAT(LogLines(), Not(Contains(kInitialiseStart))) << "no table is initialised";

    sqlite3_cancel_auto_extension(reinterpret_cast<AutoExtension>(&InstallRefusal));
    EXPECT_THAT(FileRows("select value from configure where name = 'database_version'"), ElementsAre("1"));
    ASSERT_TRUE(Start());
    ExpectCurrentFile();
}

namespace {

struct UnknownCase {
    const char* name;
    const char* stored;  // nullptr: no row
    const char* said;    // the failure's start
};

class UnknownVersionTest : public DatabaseUpgradeTest, public testing::WithParamInterface<UnknownCase> {};

}  // namespace

// A version this program does not know is neither a layout it can use nor
// one it can upgrade: the file is refused, its rows as they were, and no
// setting is given a row.
TEST_P(UnknownVersionTest, RefusesTheFileAndLeavesItAsItIs)
{
    MakeFile({"version-30.sql", "version-34.sql"}, GetParam().stored);
    if (GetParam().stored == nullptr) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
        RawQuery(db, "delete from configure where name = 'database_version';");
        sqlite3_close(db);
    }
    const std::vector<std::string> settings = FileRows("select name, value from configure order by name");

    EXPECT_FALSE(Start());

    EXPECT_THAT(DatabaseManager::GetFailureReason(),
                AllOf(StartsWith(GetParam().said),
                      EndsWith("(it knows versions 1 to 47): restore the database's backup in its place, or remove "
                               "it and the next start makes a new database; the file stays as it is")));
    EXPECT_THAT(LogLines(),
                Contains("Error: DatabaseManager::Create - failed - " + DatabaseManager::GetFailureReason()));
    EXPECT_THAT(UpgradeLines(), Not(Contains(HasSubstr("Table"))));
    EXPECT_THAT(LogLines(), Not(Contains(kInitialiseStart))) << "no table is initialised";
    EXPECT_EQ(FileRows("select name, value from configure order by name"), settings);
    EXPECT_THAT(FileRows("select count(*) from sqlite_master where name = 'bayesian'"), ElementsAre("0"));
}

INSTANTIATE_TEST_SUITE_P(Versions, UnknownVersionTest,
                         testing::Values(UnknownCase{"zero", "0", "its database version \"0\" is unknown"},
                                         UnknownCase{"text", "abc", "its database version \"abc\" is unknown"},
                                         UnknownCase{"negative", "-1", "its database version \"-1\" is unknown"},
                                         UnknownCase{"missing", nullptr, "it records no database version"}),
                         [](const testing::TestParamInfo<UnknownCase>& info) { return info.param.name; });

// A file a newer program upgraded is not used: this program does not know
// its layout, and rows written its own way could spoil it for the newer
// one. The failure names both versions, and the file stays as it was.
TEST_F(DatabaseUpgradeTest, AFileOfANewerVersionIsRefusedAndLeftAsItIs)
{
    const std::string newer = std::to_string(DatabaseUpgrade::kCurrentVersion + 1);
    const std::string current = std::to_string(DatabaseUpgrade::kCurrentVersion);
    MakeFile({"version-30.sql", "version-34.sql"}, newer.c_str());

    EXPECT_FALSE(Start());

    EXPECT_EQ(DatabaseManager::GetFailureReason(), "its version " + newer + " is newer than this program's version " +
                                                       current +
                                                       ": an older program does not run on a file a newer one "
                                                       "upgraded; run the newer program, or restore the backup made "
                                                       "before the upgrade in its place (the mail rows written since "
                                                       "are lost); the file stays as it is");
    EXPECT_THAT(LogLines(),
                Contains("Error: DatabaseManager::Create - failed - " + DatabaseManager::GetFailureReason()));
    EXPECT_THAT(LogLines(), Not(Contains(kInitialiseStart))) << "no table is initialised";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
    EXPECT_THAT(RawQuery(db, "select value from configure where name = 'database_version'"), ElementsAre(newer));
    EXPECT_THAT(RawQuery(db, "select count(*) from configure where name = 'use_report_spam'"), ElementsAre("0"));
    EXPECT_THAT(RawQuery(db, "select count(*) from sqlite_master where name = 'bayesian'"), ElementsAre("0"));
    sqlite3_close(db);
}
