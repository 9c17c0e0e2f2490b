#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/PasswordHash.h"
#include "database/SQLiteException.h"
#include "database/ZarnDatabaseException.h"
#include "framework/Config.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

constexpr int kInfo = fwk::kLogInfo;

std::vector<std::string> CreationLogLines(const std::string& path)
{
    return {
        "Info: Create database - " + path,
        "Info: Create Table - group",
        "Info: Create Table - configure",
        "Info: Create Table - rbl_list",
        "Info: Create Table - white_listing",
        "Info: Create Table - black_listing",
        "Info: Create Table - email_header_type",
        "Info: Create Table - search_type",
        "Info: Create Table - filter_black_listing",
        "Info: Create Table - filter_white_listing",
        "Info: Create Table - quarantined_by",
        "Info: Create Table - quarantined",
        "Info: Create Table - gray_listing",
        "Info: Create Table - white_listing_ip",
        "Info: Create Table - black_listing_ip",
        "Info: Create Table - user_groups",
        "Info: Create Table - user",
        "Info: Create Table - Gray listing friends",
        "Info: Create Table - domains",
        "Info: Create Table - stat tables",
        "Info: Create Table - delivered",
        "Info: Create Table - digest_queue",
        "Info: Create Table - trusted_ip",
        "Info: Create Table - track",
        "Info: Create Table - bypass",
        "Info: Create Table - bayesian",
        "Info: Create Table - list_change",
    };
}

const std::vector<std::string> kInitialiseLogLines = {
    "Info: Open database....",
    "Info: Initialising database configure table....",
    "Info: Database environment...",
    "Info: logging_level::2",
    "Info: proxy_hostname::",
    "Info: proxy_port::25",
    "Info: mta_hostname::",
    "Info: mta_port::26",
    "Info: web_hostname::",
    "Info: web_port::4044",
};

// The tables initialised after the configure table, which log nothing else.
const std::vector<std::string> kTableLogLines = {
    "Info: Initialising database white listing table....",
    "Info: Initialising database black listing table....",
    "Info: Initialising database filter black listing table....",
    "Info: Initialising database filter white listing table....",
    "Info: Initialising database rbl listing table....",
    "Info: Initialising database quarantined table....",
    "Info: Initialising database gray listing table....",
    "Info: Initialising database white listing ip table....",
    "Info: Initialising database black listing ip table....",
    "Info: Initialising database user table....",
    "Info: Initialising database Gray listing friends table....",
    "Info: Initialising database Domain table....",
    "Info: Initialising database stat tables....",
    "Info: Initialising database delivered table....",
    "Info: Initialising database trusted ip table....",
    "Info: Initialising database track table....",
    "Info: Initialising database bypass table....",
    "Info: Initialising database bayesian table....",
};

// Refuses to create the table named in the test, on every connection
// opened while the hook is registered.
const char* g_refusedTable = nullptr;

int RefuseTable(void*, int action, const char* name, const char*, const char*, const char*)
{
    const bool refused = action == SQLITE_CREATE_TABLE && name != nullptr && g_refusedTable != nullptr &&
                         std::strcmp(name, g_refusedTable) == 0;
    return refused ? SQLITE_DENY : SQLITE_OK;
}

int InstallRefusal(sqlite3* db, const char**, const struct sqlite3_api_routines*)
{
    sqlite3_set_authorizer(db, &RefuseTable, nullptr);
    return SQLITE_OK;
}

using AutoExtension = void (*)();

class DatabaseManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        fwk::Logger::SetSettings(m_dir.Path(), kInfo, false, false);
        m_file = m_dir.File("zarn.db");
    }
    void TearDown() override
    {
        // A test that never reached SQLite leaves it uninitialised, and the
        // cancel needs its mutexes.
        sqlite3_initialize();
        sqlite3_cancel_auto_extension(reinterpret_cast<AutoExtension>(&InstallRefusal));
        try {
            DatabaseManager manager;
            manager.Close();
        } catch (const SQLiteException&) {
            // Never opened, or already closed.
        }
        fwk::Logger::SetSettings("", 1, true, true);
    }

    std::vector<std::string> LogLines() const { return testsupport::ReadLines(fwk::LogFile::GetFileName()); }

    testsupport::TempDir m_dir;
    std::string m_file;
};

}  // namespace

TEST_F(DatabaseManagerTest, NewDatabaseHasExactlyTheTablesAndIndexes)
{
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    EXPECT_THAT(QueryRows("select name from sqlite_master where type = 'table' and name <> 'sqlite_sequence' "
                          "order by name"),
                ElementsAre("bayesian", "black_listing", "black_listing_ip", "bypass", "configure", "delivered",
                            "digest_queue", "domains", "email_header_type", "filter_black_listing",
                            "filter_white_listing", "gray_listing", "gray_listing_friends", "groups", "list_change",
                            "quarantined", "quarantined_by", "quarantined_recipient", "rbl_list", "search_type", "stat_ids", "stats_day",
                            "track", "trusted_ip", "user", "user_groups", "white_listing", "white_listing_ip"));
    EXPECT_THAT(QueryRows("select tbl_name || ':' || name from sqlite_master where type = 'index' "
                          "and name not like 'sqlite_autoindex%' order by tbl_name, name"),
                ElementsAre("delivered:idx_delivered_created_date", "delivered:idx_delivered_from",
                            "delivered:idx_delivered_subject", "delivered:idx_delivered_to",
                            "gray_listing:idx_gray_listing_created_date", "gray_listing:idx_gray_listing_from",
                            "gray_listing:idx_gray_listing_subject", "gray_listing:idx_gray_listing_to",
                            "quarantined:idx_quarantined_created_date", "quarantined:idx_quarantined_from",
                            "quarantined:idx_quarantined_subject", "quarantined:idx_quarantined_to",
                            "quarantined_recipient:idx_quarantined_recipient",
                            "stats_day:idx_stats_day_stat_id_date", "track:idx_track_created_date",
                            "track:idx_track_from", "track:idx_track_to"));
    EXPECT_THAT(QueryRows("select group_concat(name, ',') from pragma_index_info('idx_stats_day_stat_id_date')"),
                ElementsAre("stat_id,created_date"));
}

TEST_F(DatabaseManagerTest, NewTablesHaveTheirColumnsInOrder)
{
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    const std::pair<const char*, const char*> tables[] = {
        {"groups", "group_id,description,created_date"},
        {"configure", "configure_id,group_id,name,value,created_date"},
        {"rbl_list", "rbl_id,group_id,value,type,active,created_date"},
        {"white_listing", "white_id,group_id,value,created_date"},
        {"black_listing", "black_id,group_id,value,created_date"},
        {"bypass", "bypass_id,group_id,value,created_date"},
        {"gray_listing_friends", "gray_friends_id,group_id,value,created_date"},
        {"email_header_type", "email_header_type_id,description,created_date"},
        {"search_type", "search_type_id,description,created_date"},
        {"filter_black_listing", "filter_black_id,email_header_type_id,search_type_id,description,value,created_date"},
        {"filter_white_listing", "filter_white_id,email_header_type_id,search_type_id,description,value,created_date"},
        {"quarantined_by", "quarantined_by_id,description,created_date"},
        {"quarantined",
         "quarantined_id,email_from,email_to,email_subject,email_body,email_body_view,"
         "email_sourceip,rescued,quarantined_by_id,created_date,email_body_unstuffed"},
        {"gray_listing",
         "gray_id,email_md5,email_from,email_to,email_subject,email_body,email_body_view,"
         "email_sourceip,rescued,created_date,email_body_unstuffed"},
        {"white_listing_ip", "white_ip_id,group_id,ip,description,created_date"},
        {"black_listing_ip", "black_ip_id,group_id,ip,description,created_date"},
        {"trusted_ip", "trusted_ip_id,group_id,ip,description,created_date"},
        {"user_groups", "user_group_id,user_group,created_date"},
        {"user",
         "user_id,user_name,user_password,user_email,user_alias,user_active,user_group_id,created_date,"
         "user_known_addresses"},
        {"domains", "domain_id,domain,created_date"},
        {"stat_ids", "stat_id,stat_description,created_date"},
        {"stats_day", "id,stat_id,stat_value,stat_date,created_date"},
        {"delivered",
         "delivered_id,email_md5,email_signature,email_from,email_to,email_subject,email_body,"
         "email_sourceip,reported_spam,created_date,bayesian_id"},
        {"digest_queue", "queue_id,user_id,created_date,report_since,aliases_sent"},
        {"quarantined_recipient", "recipient,quarantined_id,created_date"},
        {"track",
         "track_id,status_id,email_from,email_to,email_subject,email_sourceip,track_description,"
         "created_date"},
        {"bayesian",
         "bayesian_id,email_from,email_subject,email_body,email_body_view,spam,created_date,email_to,"
         "email_owner"},
    };
    for (const auto& [table, columns] : tables) {
        EXPECT_THAT(QueryRows(std::string("select group_concat(name, ',') from pragma_table_info('") + table + "')"),
                    ElementsAre(columns))
            << table;
    }
    // Defaults the table classes rely on.
    // The clock may tick between statements: the stamp lies between two readings.
    ZarnDatabase database;
    const std::string before = QueryRows("select datetime('now')").at(0);
    database.Execute("insert into quarantined (email_from, email_to, email_subject, email_body) "
                     "values ('f', 't', 's', 'b');");
    const std::string after = QueryRows("select datetime('now')").at(0);
    EXPECT_THAT(QueryRows("select email_body_view || '|' || email_sourceip || '|' || rescued from quarantined"),
                ElementsAre("|0.0.0.0|0"));
    const std::string stamp = QueryRows("select created_date from quarantined").at(0);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST_F(DatabaseManagerTest, NewDatabaseHoldsTheSeedRows)
{
    testsupport::HeldClock clock;
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    EXPECT_THAT(QueryRows("select group_id, description from groups order by group_id"),
                ElementsAre("1|Database Version", "3|Administrator Account Details", "4|User Account Details",
                            "5|RBLs - IP based", "6|WhiteListing IPs", "7|WhiteListing From",
                            "8|GrayListingFriends From", "9|BlackListing From", "10|Bypass", "11|Bayesian"));
    EXPECT_THAT(
        QueryRows("select group_id, name, value from configure where name not in "
                  "('admin_password', 'user_password', 'last_report_datetime') order by configure_id"),
        ElementsAre("1|database_version|47", "3|admin_username|admin", "4|user_username|user", "5|Action|0",
                    "6|gray_listing|1", "7|shutdown|0", "8|todays_totals|", "8|yesterday_totals|", "8|digest_report|0",
                    "8|digest_report_time|24", "8|digest_report_grey|1", "8|digest_report_vantrel|1",
                    "8|digest_report_rbl|1", "8|digest_report_black|1", "8|digest_report_custom|1", "8|proxy_hostname|",
                    "8|proxy_port|25", "8|mta_hostname|", "8|mta_port|26", "8|web_hostname|", "8|web_port|4044",
                    "8|use_auto_report|1", "8|use_auto_generate_user|0", "8|logging_level|2", "11|bayesian_max|40",
                    "11|use_bayesian|0", "11|bayesian_active|0", "8|report_spam_action|0", "8|view_body_max|200",
                    "8|digest_report_from|noreply@localhost", "8|digest_report_bayesian|1", "8|use_rejected|1",
                    "8|smtp_message_554|Rejected, possibly spam.", "8|include_reason_554|0", "8|use_expire_login|1",
                    "8|admin_known_addresses|", "8|expire_login_minutes|10", "8|housekeeping_quaratine|7",
                    "8|housekeeping_graylisting|7", "8|housekeeping_graylisting_friends|35",
                    "8|housekeeping_delivered|7", "8|housekeeping_tracked|7", "8|housekeeping_bayesian|30",
                    "8|use_report_spam|0", "8|use_spf|1", "8|SetupWizardComplete|no"));
    // Every setting of the table has its row, so a change by hand in
    // sqlite3 takes effect.
    for (const SettingDef* row : SettingsTable::All()) {
        if (row->store == SettingStore::kDatabase) {
            EXPECT_THAT(QueryRows("select count(*) from configure where name = " + SqlLite::Quote(row->name)),
                        ElementsAre("1"))
                << row->name;
        }
    }
    EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("49"));
    EXPECT_THAT(QueryRows("select group_id, value = " + SqlLite::ClockTime() +
                          " from configure where name = 'last_report_datetime'"),
                ElementsAre("8|1"))
        << "the time the database was made";
    EXPECT_THAT(QueryRows("select group_id, value, type, active from rbl_list order by rbl_id"),
                ElementsAre("5|ip1.rbl.invalid|0|1", "5|uri.rbl.invalid|1|1", "5|ip2.rbl.invalid|0|1"));
    EXPECT_THAT(QueryRows("select group_id, value from white_listing"), ElementsAre("5|*@example.invalid"));
    EXPECT_THAT(QueryRows("select email_header_type_id, description from email_header_type order by 1"),
                ElementsAre("1|All Fields", "2|E-mail From field", "3|E-mail To field", "4|E-mail Subject field",
                            "5|E-mail Header fields", "6|E-mail Body fields"));
    EXPECT_THAT(QueryRows("select search_type_id, description from search_type order by 1"),
                ElementsAre("1|Text", "2|Regular Expression"));
    EXPECT_THAT(QueryRows("select quarantined_by_id, description from quarantined_by order by 1"),
                ElementsAre("1|Vantrel", "2|RBL", "3|Black Listed", "4|No MessageID", "5|Vantrel(IP)",
                            "6|Custom Filter", "7|SPF(Lite)", "8|Bayesian"));
    EXPECT_THAT(QueryRows("select user_group_id, user_group from user_groups order by 1"),
                ElementsAre("1|Admins", "2|Users"));
    for (const char* empty : {"black_listing", "filter_black_listing", "filter_white_listing", "quarantined",
                              "gray_listing", "white_listing_ip", "black_listing_ip", "user", "gray_listing_friends",
                              "domains", "stat_ids", "stats_day", "delivered", "digest_queue", "trusted_ip",
                              "track", "bypass", "bayesian"}) {
        EXPECT_THAT(QueryRows(std::string("select count(*) from ") + empty), ElementsAre("0")) << empty;
    }
}

TEST_F(DatabaseManagerTest, SeededPasswordsAreHashesOfTheDefaultPasswordSetting)
{
    Config::Set("default_password", "Site-Default-7");
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    const auto stored = QueryRows("select value from configure where name in ('admin_password', 'user_password')");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0], stored[1]) << "each account has its own salt";
    for (const std::string& value : stored) {
        EXPECT_EQ(PasswordHash::Check("Site-Default-7", value), PasswordHash::Result::kRight);
        EXPECT_EQ(PasswordHash::Check("quinzelt", value), PasswordHash::Result::kWrong);
    }
    EXPECT_EQ(ConfigureTable::Get("admin_password", ""), stored[0]);

    DatabaseManager manager;
    manager.Close();
    EXPECT_EQ(testsupport::ReadFile(m_file).find("Site-Default-7"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(fwk::LogFile::GetFileName()).find("Site-Default-7"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(stat(m_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the file holds password hashes";
}

TEST_F(DatabaseManagerTest, CreationAndInitialisationLogInOrder)
{
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    std::vector<std::string> expected = CreationLogLines(m_file);
    expected.insert(expected.end(), kInitialiseLogLines.begin(), kInitialiseLogLines.end());
    expected.insert(expected.end(), kTableLogLines.begin(), kTableLogLines.end());
    EXPECT_THAT(LogLines(), ElementsAreArray(expected));
    EXPECT_EQ(ConfigureTable::ChangeCount(), 1) << "the configure cache is loaded";
    EXPECT_EQ(ConfigureTable::Get("database_version", ""), "47");
}

TEST_F(DatabaseManagerTest, ExistingFileIsOpenedNotCreated)
{
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    {
        DatabaseManager manager;
        manager.Execute("insert into domains (domain) values ('example.org');");
        manager.Close();
    }
    const auto before = LogLines().size();
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    const std::vector<std::string> lines = LogLines();
    // The configure cache of this process is loaded already; the new file
    // is at the current version.
    std::vector<std::string> expected = {"Info: Initialising database configure table....",
                                         "Info: DatabaseManager::UpgradeDatabase - version 47 ok",
                                         "Info: Open database....",
                                         "Info: Initialising database configure table...."};
    expected.insert(expected.end(), kTableLogLines.begin(), kTableLogLines.end());
    EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
                ElementsAreArray(expected));
    EXPECT_THAT(QueryRows("select domain from domains"), ElementsAre("example.org"));
    EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("49"));
}

TEST_F(DatabaseManagerTest, FailedCreationLeavesNoFileBehind)
{
    g_refusedTable = "user";
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<AutoExtension>(&InstallRefusal)), SQLITE_OK);
    EXPECT_FALSE(DatabaseManager::Create(m_file));

    std::vector<std::string> expected = CreationLogLines(m_file);
    expected.resize(expected.size() - 10);  // nothing after "Create Table - user"
    expected.push_back("Error: DatabaseManager::Create - failed - SQLite Error: sqlite3_exec returned error code: 23 "
                       "error message: not authorized");
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), expected.size() + 1) << testing::PrintToString(lines);
    EXPECT_THAT(lines.back(), testing::StartsWith("   sql: create table user ("));
    lines.pop_back();
    EXPECT_THAT(lines, ElementsAreArray(expected));

    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(std::filesystem::exists(m_file + suffix)) << suffix;
    }
    EXPECT_EQ(ZarnDatabase::Connection().load(), nullptr);
    EXPECT_THROW(ConfigureTable table, ZarnDatabaseException) << "no table object may recreate the file";

    // The next start creates the whole database.
    sqlite3_cancel_auto_extension(reinterpret_cast<AutoExtension>(&InstallRefusal));
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    EXPECT_THAT(QueryRows("select count(*) from sqlite_master where type = 'table'"), ElementsAre("29"));
    EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("49"));
}

TEST_F(DatabaseManagerTest, UnusableExistingFileIsNeitherReplacedNorRemoved)
{
    const std::string content = "this is not a database, but someone's data";
    testsupport::WriteFile(m_file, content);
    EXPECT_FALSE(DatabaseManager::Create(m_file));
    EXPECT_EQ(testsupport::ReadFile(m_file), content);
    EXPECT_THAT(LogLines(), Contains(HasSubstr("DatabaseManager::Create - failed - it is no database or a damaged "
                                               "one (file is not a database)")));
    EXPECT_THAT(DatabaseManager::GetFailureReason(), Not(HasSubstr("\n")));
}

TEST_F(DatabaseManagerTest, MissingFolderIsAFailure)
{
    EXPECT_FALSE(DatabaseManager::Create(m_dir.File("missing/zarn.db")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("missing")));
    EXPECT_THROW(ZarnDatabase database, ZarnDatabaseException);
}

TEST_F(DatabaseManagerTest, CloseClearsTheSharedHandle)
{
    ASSERT_TRUE(DatabaseManager::Create(m_file));
    ConfigureTable before;
    DatabaseManager manager;
    ASSERT_NE(ZarnDatabase::Connection().load(), nullptr);
    manager.Close();
    EXPECT_EQ(ZarnDatabase::Connection().load(), nullptr);

    // A late object fails instead of reopening the file or using the
    // closed handle.
    EXPECT_THROW(ConfigureTable after, ZarnDatabaseException);
    EXPECT_THROW(before.Execute("select 1"), SQLiteException);
    EXPECT_FALSE(before.Update("shutdown", "1"));
    EXPECT_EQ(ConfigureTable::Get("shutdown", ""), "0") << "a failed write leaves the copy unchanged";
}
