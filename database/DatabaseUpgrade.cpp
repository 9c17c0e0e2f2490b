#include "database/DatabaseUpgrade.h"

#include "database/BlackListingIPTable.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseSchema.h"
#include "database/QuarantineRecipients.h"
#include "database/QuarantinedTable.h"
#include "database/RblListingTable.h"
#include "database/SQLiteException.h"
#include "database/SchemaProbe.h"
#include "database/TrustedIPTable.h"
#include "database/UserTable.h"
#include "database/WhiteListingIPTable.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/TraceInstance.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

void LogStep(const char* line)
{
    fwk::Logger::Log(fwk::kLogInfo, "%s", line);
}

const char* TableName(SchemaTable table)
{
    switch (table) {
    case SchemaTable::kGroups: return "groups";
    case SchemaTable::kConfigure: return "configure";
    case SchemaTable::kRblList: return "rbl_list";
    case SchemaTable::kWhiteListing: return "white_listing";
    case SchemaTable::kBlackListing: return "black_listing";
    case SchemaTable::kEmailHeaderType: return "email_header_type";
    case SchemaTable::kSearchType: return "search_type";
    case SchemaTable::kFilterBlackListing: return "filter_black_listing";
    case SchemaTable::kFilterWhiteListing: return "filter_white_listing";
    case SchemaTable::kQuarantinedBy: return "quarantined_by";
    case SchemaTable::kQuarantined: return "quarantined";
    case SchemaTable::kGrayListing: return "gray_listing";
    case SchemaTable::kWhiteListingIp: return "white_listing_ip";
    case SchemaTable::kBlackListingIp: return "black_listing_ip";
    case SchemaTable::kUserGroups: return "user_groups";
    case SchemaTable::kUser: return "user";
    case SchemaTable::kGrayListingFriends: return "gray_listing_friends";
    case SchemaTable::kDomains: return "domains";
    case SchemaTable::kStatIds: return "stat_ids";
    case SchemaTable::kStatsDay: return "stats_day";
    case SchemaTable::kDelivered: return "delivered";
    case SchemaTable::kDigestQueue: return "digest_queue";
    case SchemaTable::kTrustedIp: return "trusted_ip";
    case SchemaTable::kTrack: return "track";
    case SchemaTable::kBypass: return "bypass";
    case SchemaTable::kBayesian: return "bayesian";
    case SchemaTable::kListChange: return DatabaseSchema::kListChangeTable;
    case SchemaTable::kQuarantinedRecipient: return QuarantineRecipients::kTable;
    }
    return "";
}

// The table with its indexes and seed rows, unless the file has it.
void CreateTable(DatabaseManager& database, SchemaTable table)
{
    if (!TableExists(TableName(table))) {
        database.Execute(DatabaseSchema::CreationText(table));
    }
}

void AddColumn(DatabaseManager& database, const char* table, const char* column, const char* declaration)
{
    if (!ColumnExists(table, column)) {
        database.Execute(std::string("alter table ") + table + " add column " + column + " " + declaration);
    }
}

void CreateIndex(DatabaseManager& database, const char* index, const char* table, const char* column)
{
    database.Execute(std::string("create index if not exists ") + index + " on " + table + " (" + column +
                     " asc); ");
}

// The setting with the value an upgrade seeds, unless it has a row; older
// files may lack the unique name, so the row is looked for.
std::string SettingText(const SettingDef& row)
{
    const std::string quoted = SqlLite::Quote(std::string(row.name));
    return "insert into configure (group_id, name, value) select " + std::to_string(row.seedGroup) + ", " + quoted +
           ", " + DatabaseSchema::UpgradeSql(row) +
           " where not exists (select 1 from configure where name = " + quoted + "); ";
}

void InsertSettings(DatabaseManager& database, std::initializer_list<const SettingDef*> rows)
{
    std::string text;
    for (const SettingDef* row : rows) {
        text += SettingText(*row);
    }
    database.Execute(text);
}

// A row of a vocabulary table (`groups`, `quarantined_by`), unless the
// description is there.
void InsertDescription(DatabaseManager& database, const char* table, const char* description)
{
    const std::string quoted = SqlLite::Quote(description);
    database.Execute(std::string("insert into ") + table + " (description) select " + quoted +
                     " where not exists (select 1 from " + table + " where description = " + quoted + "); ");
}

void ClearTotals()
{
    ConfigureTable settings;
    settings.Update(setting::kTodaysTotals, "");
    settings.Update(setting::kYesterdayTotals, "");
}

void Step1(DatabaseManager&)
{
    QuarantinedTable("").UpgradeVersion2();
}

void Step2(DatabaseManager& database)
{
    LogStep("Create Table - email_header_type");
    CreateTable(database, SchemaTable::kEmailHeaderType);
    LogStep("Create Table - search_type");
    CreateTable(database, SchemaTable::kSearchType);
    LogStep("Create Table - filter_black_listing");
    CreateTable(database, SchemaTable::kFilterBlackListing);
    LogStep("Create Table - filter_white_listing");
    CreateTable(database, SchemaTable::kFilterWhiteListing);
    LogStep("Update Table - quarantined_by");
    InsertDescription(database, "quarantined_by", "Custom Filter");
}

// The field names are a fixed vocabulary: replacing them loses nothing.
void Step3(DatabaseManager& database)
{
    LogStep("Update Table - email_header_type");
    database.Execute("drop table if exists email_header_type; " +
                     DatabaseSchema::CreationText(SchemaTable::kEmailHeaderType));
}

// Replaces the first block-list layout, which had no type (added by step
// 12); a table that has one was made by this chain already and keeps the
// servers added since.
void Step4(DatabaseManager& database)
{
    LogStep("Update Table - rbl_list");
    if (!ColumnExists("rbl_list", "type")) {
        database.Execute("drop table if exists rbl_list; " + DatabaseSchema::CreationText(SchemaTable::kRblList));
    }
}

void Step5(DatabaseManager& database)
{
    LogStep("Update Table - configure");
    InsertSettings(database, {&setting::kAction});
}

void Step6(DatabaseManager& database)
{
    LogStep("Create Table - gray_listing");
    CreateTable(database, SchemaTable::kGrayListing);
    LogStep("Update Table - configure");
    InsertSettings(database, {&setting::kGrayListing});
}

void Step7(DatabaseManager& database)
{
    LogStep("Create Table - white_listing_ip");
    CreateTable(database, SchemaTable::kWhiteListingIp);
}

void Step8(DatabaseManager& database)
{
    LogStep("Update Table - configure");
    InsertSettings(database, {&setting::kShutdown});
}

void Step9(DatabaseManager& database)
{
    LogStep("Update Table - configure");
    InsertSettings(database, {&setting::kTodaysTotals, &setting::kYesterdayTotals});
}

void Step10(DatabaseManager& database)
{
    LogStep("Update Table - quarantined_by");
    InsertDescription(database, "quarantined_by", "SPF(Lite)");
}

void Step11(DatabaseManager& database)
{
    LogStep("Update Table - quarantined, gray_listing add new column rescued");
    AddColumn(database, "quarantined", "rescued", "integer default 0");
    AddColumn(database, "gray_listing", "rescued", "integer default 0");
}

void Step12(DatabaseManager& database)
{
    LogStep("Update Table - rbl_list add new column type");
    AddColumn(database, "rbl_list", "type", "integer default 0");
    // Fails on a layout without `active` (step 32 adds it) and logs so; step
    // 32 loads the servers again.
    RblListingTable().Create();
}

void Step13(DatabaseManager& database)
{
    LogStep("Create Table - user_groups");
    CreateTable(database, SchemaTable::kUserGroups);
    LogStep("Create Table - user");
    CreateTable(database, SchemaTable::kUser);
    LogStep("Initialising database user table....");
    UserTable().Create();
}

void Step14(DatabaseManager&)
{
    LogStep("Update Table - configure");
    ClearTotals();
}

void Step15(DatabaseManager& database)
{
    LogStep("Create Table - gray_listing_friends");
    CreateTable(database, SchemaTable::kGrayListingFriends);
}

// Replaces the first user layout, which predates `user_email` (added by
// step 22); a table that has it was made by this chain already and keeps
// its users.
void Step16(DatabaseManager& database)
{
    LogStep("Re-Create Table - user");
    if (!ColumnExists("user", "user_email")) {
        database.Execute("drop table if exists user; " + DatabaseSchema::CreationText(SchemaTable::kUser));
    }
    LogStep("Create Table - domains");
    CreateTable(database, SchemaTable::kDomains);
}

void Step17(DatabaseManager& database)
{
    LogStep("Create index for table - quarantined");
    CreateIndex(database, "idx_quarantined_from", "quarantined", "email_from");
    CreateIndex(database, "idx_quarantined_to", "quarantined", "email_to");
    CreateIndex(database, "idx_quarantined_subject", "quarantined", "email_subject");
    LogStep("Create index for table - gray_listing");
    CreateIndex(database, "idx_gray_listing_from", "gray_listing", "email_from");
    CreateIndex(database, "idx_gray_listing_to", "gray_listing", "email_to");
    CreateIndex(database, "idx_gray_listing_subject", "gray_listing", "email_subject");
}

void Step18(DatabaseManager& database)
{
    LogStep("Create Table - black_listing_ip");
    CreateTable(database, SchemaTable::kBlackListingIp);
}

void Step19(DatabaseManager& database)
{
    LogStep("Create Table - stats");
    CreateTable(database, SchemaTable::kStatIds);
    CreateTable(database, SchemaTable::kStatsDay);
}

void Step20(DatabaseManager&)
{
    LogStep("Update Table - configure");
    ClearTotals();
}

void Step21(DatabaseManager& database)
{
    LogStep("Create Table - delivered");
    CreateTable(database, SchemaTable::kDelivered);
}

void Step22(DatabaseManager& database)
{
    LogStep("Alter Table - user");
    AddColumn(database, "user", "user_email", "varchar default ''");
}

void Step23(DatabaseManager& database)
{
    LogStep("Create Table - digest_queue");
    InsertSettings(database, {&setting::kLastReportDatetime});
    CreateTable(database, SchemaTable::kDigestQueue);
}

void Step24(DatabaseManager& database)
{
    LogStep("Update Table - configure");
    InsertSettings(database, {&setting::kDigestReport, &setting::kDigestReportTime, &setting::kDigestReportGrey,
                              &setting::kDigestReportVantrel, &setting::kDigestReportRbl, &setting::kDigestReportBlack,
                              &setting::kDigestReportCustom});
}

void Step25(DatabaseManager& database)
{
    LogStep("Create Table - trusted_ip");
    CreateTable(database, SchemaTable::kTrustedIp);
}

void Step26(DatabaseManager& database)
{
    LogStep("Update Table - configure");
    InsertSettings(database, {&setting::kProxyHostname, &setting::kProxyPort, &setting::kMtaHostname,
                              &setting::kMtaPort, &setting::kWebHostname, &setting::kWebPort});
}

void Step27(DatabaseManager& database)
{
    LogStep("Create Table - track");
    CreateTable(database, SchemaTable::kTrack);
}

void Step28(DatabaseManager& database)
{
    LogStep("Update Table - configure");
    AddColumn(database, "user", "user_active", "varchar default '1'");
    InsertSettings(database, {&setting::kUseAutoReport, &setting::kUseAutoGenerateUser});
}

void Step29(DatabaseManager&)
{
    LogStep("Update Table - white listing ip");
    WhiteListingIPTable().Migrate30();
    LogStep("Update Table - black listing ip");
    BlackListingIPTable().Migrate30();
}

void Step30(DatabaseManager& database)
{
    LogStep("Update Table - configure");
    InsertSettings(database, {&setting::kLoggingLevel});
}

void Step31(DatabaseManager&)
{
    ConfigureTable().UpdateVersion32();
}

void Step32(DatabaseManager& database)
{
    LogStep("Update Table - rbl_list add new column active");
    AddColumn(database, "rbl_list", "active", "integer default 1");
    RblListingTable().Create();
}

void Step33(DatabaseManager& database)
{
    LogStep("Create Table - bypass");
    CreateTable(database, SchemaTable::kBypass);
    LogStep("Update Table - groups");
    InsertDescription(database, "groups", "Bypass");
}

// A file that passed step 31 has the new database's Bayesian settings
// already; those keep their values.
void Step34(DatabaseManager& database)
{
    LogStep("Create Table - bayesian");
    CreateTable(database, SchemaTable::kBayesian);
    LogStep("Update Table - groups");
    InsertDescription(database, "groups", "Bayesian");
    LogStep("Update Table - configure");
    InsertSettings(database, {&setting::kBayesianMax, &setting::kUseBayesian, &setting::kBayesianActive});
    LogStep("Update Table - quarantined_by");
    InsertDescription(database, "quarantined_by", "Bayesian");
}

void Step35(DatabaseManager& database)
{
    LogStep("Alter Table - quarantined");
    AddColumn(database, "quarantined", "email_body_view", "blob default ''");
    LogStep("Alter Table - gray_listing");
    AddColumn(database, "gray_listing", "email_body_view", "blob default ''");
}

void Step37(DatabaseManager& database)
{
    LogStep("Clear Table - white_listing_ip");
    database.Execute("delete from white_listing_ip");
    LogStep("Migrate Table - trusted_ip");
    TrustedIPTable().Migrate38();
}

void Step38(DatabaseManager& database)
{
    LogStep("Alter Table - quarantined");
    CreateIndex(database, "idx_quarantined_created_date", "quarantined", "created_date");
    LogStep("Alter Table - gray_listing");
    CreateIndex(database, "idx_gray_listing_created_date", "gray_listing", "created_date");
    LogStep("Alter Table - delivered");
    CreateIndex(database, "idx_delivered_created_date", "delivered", "created_date");
    LogStep("Alter Table - track");
    CreateIndex(database, "idx_track_created_date", "track", "created_date");
}

// A corpus row keeps its mail's recipients, so a mail user sees only his
// own; a delivered copy keeps its corpus row, so its report link can name
// no other. Older rows have neither and stay the administrator's.
void Step39(DatabaseManager& database)
{
    LogStep("Alter Table - bayesian add new column email_to");
    AddColumn(database, "bayesian", "email_to", "varchar default ''");
    LogStep("Alter Table - delivered add new column bayesian_id");
    AddColumn(database, "delivered", "bayesian_id", "integer default 0");
}

// Rows of one subject share a row but keep the first copy's text: the row
// names whose copy that is, so no other recipient is shown it. Older rows
// name nobody.
void Step40(DatabaseManager& database)
{
    LogStep("Alter Table - bayesian add new column email_owner");
    AddColumn(database, "bayesian", "email_owner", "varchar default ''");
}

// The addresses a user logged in from lately outlive a restart.
void Step41(DatabaseManager& database)
{
    LogStep("Alter Table - user add new column user_known_addresses");
    AddColumn(database, "user", "user_known_addresses", "varchar default ''");
}

// Each dotted quad of the text with its four parts in the opposite order;
// other words stay as they are.
std::string TurnedRound(const std::string& addresses)
{
    std::istringstream words(addresses);
    std::string text;
    std::string word;
    while (words >> word) {
        std::array<unsigned char, sizeof(in_addr)> bytes{};
        std::array<char, INET_ADDRSTRLEN> written{};
        if (inet_pton(AF_INET, word.c_str(), bytes.data()) == 1) {
            std::reverse(bytes.begin(), bytes.end());
            if (inet_ntop(AF_INET, bytes.data(), written.data(), written.size()) != nullptr) {
                word = written.data();
            }
        }
        text += text.empty() ? "" : " ";
        text += word;
    }
    return text;
}

// The updates that turn round the addresses of every account that has some,
// and what the administrator's setting becomes (none: no row).
struct TurnRound {
    std::string text;
    std::optional<std::string> admin;
};

TurnRound TurnRoundText(DatabaseManager& database)
{
    TurnRound result;
    SqlRows users;
    if (database.RunQuery(users, "select user_id, user_known_addresses from user "
                                 "where user_known_addresses <> '';") > 0) {
        for (const SqlRow& row : users) {
            result.text += "update user set user_known_addresses = " + SqlLite::Quote(TurnedRound(row[1].second)) +
                           " where user_id = " + SqlLite::Quote(row[0].second) + "; ";
        }
    }
    const std::string name = SqlLite::Quote(std::string(setting::kAdminKnownAddresses.name));
    SqlRows admin;
    if (database.RunQuery(admin, "select value from configure where name = " + name + ";") > 0) {
        result.admin = TurnedRound(admin.front()[0].second);
        result.text += "update configure set value = " + SqlLite::Quote(*result.admin) + " where name = " + name + "; ";
    }
    return result;
}

std::string VersionText(int version)
{
    return "update configure set value = " + SqlLite::Quote(std::to_string(version)) +
           " where name = " + SqlLite::Quote(std::string(setting::kDatabaseVersion.name)) + ";";
}

// Runs the change and stores the version it brings the file to in one
// transaction.
template <typename Change>
void InTransaction(DatabaseManager& database, int version, Change change)
{
    database.RunInTransaction([&] {
        change();
        database.Execute(VersionText(version));
    });
    // The copy in memory was loaded before the step: it takes the value the
    // transaction committed (writing it again could fail on a full disk and
    // leave the copy behind the file).
    ConfigureTable::Committed(setting::kDatabaseVersion, std::to_string(version));
}

// Earlier versions stored the known login addresses byte-reversed
// (3.2.0.127 for 127.0.2.3). They are turned round in the transaction that
// stores the new version, so no row is ever turned twice.
void Step42(DatabaseManager& database)
{
    LogStep("Update Table - user, configure known addresses as written");
    TurnRound turned;
    InTransaction(database, 43, [&] {
        turned = TurnRoundText(database);
        if (!turned.text.empty()) {
            database.Execute(turned.text);
        }
    });
    if (turned.admin) {
        ConfigureTable::Committed(setting::kAdminKnownAddresses, *turned.admin);
    }
}

// Mails are stored with their lines as the MTA reads them, a line's leading
// dot removed. Rows stored before hold the lines as the client sent them
// and say so, so that a rescue never gives a line a dot it did not have.
void Step43(DatabaseManager& database)
{
    LogStep("Alter Table - quarantined, gray_listing add new column email_body_unstuffed");
    InTransaction(database, 44, [&] {
        AddColumn(database, "quarantined", "email_body_unstuffed", "integer default 0");
        AddColumn(database, "gray_listing", "email_body_unstuffed", "integer default 0");
    });
}

// Rows that another program writes to a list or the users reach the
// program's copies: triggers count each table's changes for the list watch.
void Step44(DatabaseManager& database)
{
    LogStep("Create Table - list_change and its triggers");
    InTransaction(database, 45,
                  [&] { database.Execute(DatabaseSchema::CreationText(SchemaTable::kListChange)); });
}

// Rows another program writes to the block-list zones reach the filter's
// copy: the zones' table has its count and triggers too. The program counts
// its own changes beside the triggers' count, so the list watch takes only
// another program's for news.
void Step45(DatabaseManager& database)
{
    LogStep("Alter Table - list_change add own_count, rbl_list triggers");
    InTransaction(database, 46, [&] {
        database.Execute(DatabaseSchema::CreationText(SchemaTable::kListChange));
        AddColumn(database, DatabaseSchema::kListChangeTable, "own_count", "integer not null default 0");
    });
}

// A user's quarantined mail is found by an index of the recipients, built
// here for the rows already stored; a digest queue entry remembers its
// window and progress. The rows are indexed in the transaction that stores
// the version, so a step that failed half way starts again from nothing.
void Step46(DatabaseManager& database)
{
    LogStep("Create Table - quarantined_recipient, alter table digest_queue add new columns");
    InTransaction(database, 47, [&] {
        database.Execute(DatabaseSchema::CreationText(SchemaTable::kQuarantinedRecipient));
        AddColumn(database, "digest_queue", "report_since", "varchar");
        AddColumn(database, "digest_queue", "aliases_sent", "integer default 0");
        int64_t next = QuarantineRecipients::HighestIndexed(database);
        for (;;) {
            const int64_t last = QuarantineRecipients::IndexAfter(database, next, QuarantineRecipients::kCatchUpBatch);
            if (last == next) {
                break;
            }
            next = last;
        }
    });
}

struct Step {
    int first;  // the oldest version the step applies to
    int last;   // the newest one (version 36 has no step of its own)
    void (*run)(DatabaseManager&);
};

constexpr Step kSteps[] = {
    {1, 1, &Step1},    {2, 2, &Step2},    {3, 3, &Step3},    {4, 4, &Step4},    {5, 5, &Step5},    {6, 6, &Step6},
    {7, 7, &Step7},    {8, 8, &Step8},    {9, 9, &Step9},    {10, 10, &Step10}, {11, 11, &Step11}, {12, 12, &Step12},
    {13, 13, &Step13}, {14, 14, &Step14}, {15, 15, &Step15}, {16, 16, &Step16}, {17, 17, &Step17}, {18, 18, &Step18},
    {19, 19, &Step19}, {20, 20, &Step20}, {21, 21, &Step21}, {22, 22, &Step22}, {23, 23, &Step23}, {24, 24, &Step24},
    {25, 25, &Step25}, {26, 26, &Step26}, {27, 27, &Step27}, {28, 28, &Step28}, {29, 29, &Step29}, {30, 30, &Step30},
    {31, 31, &Step31}, {32, 32, &Step32}, {33, 33, &Step33}, {34, 34, &Step34}, {35, 36, &Step35}, {37, 37, &Step37},
    {38, 38, &Step38}, {39, 39, &Step39}, {40, 40, &Step40}, {41, 41, &Step41}, {42, 42, &Step42}, {43, 43, &Step43},
    {44, 44, &Step44}, {45, 45, &Step45}, {46, 46, &Step46},
};

}  // namespace

std::vector<std::string> DatabaseUpgrade::AddMissingSettings()
{
    TraceInstance trace("DatabaseUpgrade::AddMissingSettings");
    DatabaseManager database;
    SqlRows rows;
    database.RunQuery(rows, "select name from configure;");
    std::set<std::string> present;
    for (const SqlRow& row : rows) {
        present.insert(row[0].second);
    }
    ConfigureTable::Values missing;
    std::vector<std::string> names;
    for (const SettingDef* row : SettingsTable::All()) {
        const std::string name(row->name);
        if (row->store != SettingStore::kDatabase || row->seed == SettingSeed::kHashedPassword ||
            row->seed == SettingSeed::kSchemaVersion || present.contains(name)) {
            continue;
        }
        missing.emplace_back(name, std::string(row->value));
        names.push_back(name);
    }
    if (!missing.empty() && !ConfigureTable().UpdateAll(missing)) {
        throw SQLiteException("the settings without a row could not be added");
    }
    return names;
}

void DatabaseUpgrade::Run(int version)
{
    TraceInstance trace("DatabaseUpgrade::Run");
    for (const Step& step : kSteps) {
        if (step.last < version) {
            continue;
        }
        DatabaseManager database;
        step.run(database);
    }
}
