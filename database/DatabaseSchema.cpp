#include "database/DatabaseSchema.h"

#include "database/ListChangeWatch.h"
#include "database/PasswordHash.h"
#include "database/SqlLite.h"
#include "framework/Config.h"
#include "framework/SettingsTable.h"

namespace {

constexpr const char* kGroups =
    "create table groups (group_id integer primary key autoincrement, description varchar not null, "
    "created_date date default CURRENT_TIMESTAMP); "
    "insert into groups (group_id, description) values (1, 'Database Version'); "
    "insert into groups (group_id, description) values (3, 'Administrator Account Details'); "
    "insert into groups (group_id, description) values (4, 'User Account Details'); "
    "insert into groups (group_id, description) values (5, 'RBLs - IP based'); "
    "insert into groups (group_id, description) values (6, 'WhiteListing IPs'); "
    "insert into groups (group_id, description) values (7, 'WhiteListing From'); "
    "insert into groups (group_id, description) values (8, 'GrayListingFriends From'); "
    "insert into groups (group_id, description) values (9, 'BlackListing From'); "
    "insert into groups (group_id, description) values (10, 'Bypass'); "
    "insert into groups (group_id, description) values (11, 'Bayesian'); ";

constexpr const char* kConfigureTable =
    "create table configure (configure_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), name varchar unique, "
    "value varchar not null, created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kConfigureInsert = "insert into configure (group_id, name, value) values ";

constexpr const char* kRblList =
    "create table rbl_list (rbl_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), value varchar unique, "
    "type integer default 0, active integer default 1, created_date date default CURRENT_TIMESTAMP); "
    "insert into rbl_list (group_id, value, type, active) values (5, 'ip1.rbl.invalid', 0, 1); "
    "insert into rbl_list (group_id, value, type, active) values (5, 'uri.rbl.invalid', 1, 1); "
    "insert into rbl_list (group_id, value, type, active) values (5, 'ip2.rbl.invalid', 0, 1); ";

constexpr const char* kWhiteListing =
    "create table white_listing (white_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), value varchar unique, "
    "created_date date default CURRENT_TIMESTAMP); "
    "insert into white_listing (group_id, value) values (5, '*@example.invalid'); ";

constexpr const char* kBlackListing =
    "create table black_listing (black_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), value varchar unique, "
    "created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kEmailHeaderType =
    "create table email_header_type (email_header_type_id integer primary key autoincrement, "
    "description varchar unique, created_date date default CURRENT_TIMESTAMP); "
    "insert into email_header_type (email_header_type_id, description) values (1, 'All Fields'); "
    "insert into email_header_type (email_header_type_id, description) values (2, 'E-mail From field'); "
    "insert into email_header_type (email_header_type_id, description) values (3, 'E-mail To field'); "
    "insert into email_header_type (email_header_type_id, description) values (4, 'E-mail Subject field'); "
    "insert into email_header_type (email_header_type_id, description) values (5, 'E-mail Header fields'); "
    "insert into email_header_type (email_header_type_id, description) values (6, 'E-mail Body fields'); ";

constexpr const char* kSearchType =
    "create table search_type (search_type_id integer primary key autoincrement, "
    "description varchar unique, created_date date default CURRENT_TIMESTAMP); "
    "insert into search_type (search_type_id, description) values (1, 'Text'); "
    "insert into search_type (search_type_id, description) values (2, 'Regular Expression'); ";

constexpr const char* kFilterBlackListing =
    "create table filter_black_listing (filter_black_id integer primary key autoincrement, "
    "email_header_type_id integer constraint fk_email_header_type_id "
    "references email_header_type(email_header_type_id), "
    "search_type_id integer constraint fk_search_type_id references search_type(search_type_id), "
    "description varchar unique, value varchar unique, created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kFilterWhiteListing =
    "create table filter_white_listing (filter_white_id integer primary key autoincrement, "
    "email_header_type_id integer constraint fk_email_header_type_id "
    "references email_header_type(email_header_type_id), "
    "search_type_id integer constraint fk_search_type_id references search_type(search_type_id), "
    "description varchar unique, value varchar unique, created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kQuarantinedBy =
    "create table quarantined_by (quarantined_by_id integer primary key autoincrement, "
    "description varchar unique, created_date date default CURRENT_TIMESTAMP); "
    "insert into quarantined_by (quarantined_by_id, description) values (1, 'Vantrel'); "
    "insert into quarantined_by (quarantined_by_id, description) values (2, 'RBL'); "
    "insert into quarantined_by (quarantined_by_id, description) values (3, 'Black Listed'); "
    "insert into quarantined_by (quarantined_by_id, description) values (4, 'No MessageID'); "
    "insert into quarantined_by (quarantined_by_id, description) values (5, 'Vantrel(IP)'); "
    "insert into quarantined_by (quarantined_by_id, description) values (6, 'Custom Filter'); "
    "insert into quarantined_by (quarantined_by_id, description) values (7, 'SPF(Lite)'); "
    "insert into quarantined_by (quarantined_by_id, description) values (8, 'Bayesian'); ";

constexpr const char* kQuarantined =
    "create table quarantined (quarantined_id integer primary key autoincrement, "
    "email_from varchar not null, email_to varchar not null, email_subject varchar not null, "
    "email_body blob not null, email_body_view blob default '', email_sourceip varchar default '0.0.0.0', "
    "rescued integer default 0, "
    "quarantined_by_id integer constraint fk_blocked_by_id references quarantined_by(quarantined_by_id), "
    "created_date date default CURRENT_TIMESTAMP, email_body_unstuffed integer default 0); "
    "create index idx_quarantined_from on quarantined (email_from asc); "
    "create index idx_quarantined_subject on quarantined (email_subject asc); "
    "create index idx_quarantined_to on quarantined (email_to asc); "
    "create index idx_quarantined_created_date on quarantined (created_date asc); ";

constexpr const char* kGrayListing =
    "create table gray_listing (gray_id integer primary key autoincrement, email_md5 varchar unique, "
    "email_from varchar not null, email_to varchar not null, email_subject varchar not null, "
    "email_body blob not null, email_body_view blob default '', email_sourceip varchar default '0.0.0.0', "
    "rescued integer default 0, created_date date default CURRENT_TIMESTAMP, "
    "email_body_unstuffed integer default 0); "
    "create index idx_gray_listing_from on gray_listing (email_from asc); "
    "create index idx_gray_listing_subject on gray_listing (email_subject asc); "
    "create index idx_gray_listing_to on gray_listing (email_to asc); "
    "create index idx_gray_listing_created_date on gray_listing (created_date asc); ";

constexpr const char* kWhiteListingIp =
    "create table white_listing_ip (white_ip_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), ip varchar unique, "
    "description varchar unique, created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kBlackListingIp =
    "create table black_listing_ip (black_ip_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), ip varchar unique, "
    "description varchar unique, created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kUserGroups =
    "create table user_groups (user_group_id integer primary key autoincrement, user_group varchar unique, "
    "created_date date default CURRENT_TIMESTAMP); "
    "insert into user_groups (user_group_id, user_group) values (1, 'Admins'); "
    "insert into user_groups (user_group_id, user_group) values (2, 'Users'); ";

constexpr const char* kUser =
    "create table user (user_id integer primary key autoincrement, user_name varchar unique, "
    "user_password varchar not null, user_email varchar default '', user_alias varchar, "
    "user_active varchar default '1', "
    "user_group_id integer constraint fk_user_group_id references user_groups(user_group_id), "
    "created_date date default CURRENT_TIMESTAMP, user_known_addresses varchar default ''); ";

constexpr const char* kGrayListingFriends =
    "create table gray_listing_friends (gray_friends_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), value varchar unique, "
    "created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kDomains =
    "create table domains (domain_id integer primary key autoincrement, domain varchar unique, "
    "created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kStatIds =
    "create table stat_ids (stat_id integer primary key unique, stat_description varchar unique, "
    "created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kStatsDay =
    "create table stats_day (id integer primary key autoincrement, "
    "stat_id integer constraint fk_stat_ids references stat_ids(stat_id), stat_value integer default 0, "
    "stat_date date default CURRENT_DATE, created_date date default CURRENT_TIMESTAMP); "
    "create index idx_stats_day_stat_id_date on stats_day (stat_id asc, created_date asc); ";

constexpr const char* kDelivered =
    "create table delivered (delivered_id integer primary key autoincrement, email_md5 varchar not null, "
    "email_signature varchar not null, email_from varchar not null, email_to varchar not null, "
    "email_subject varchar not null, email_body blob not null, email_sourceip varchar default '0.0.0.0', "
    "reported_spam integer default 0, created_date date default CURRENT_TIMESTAMP, bayesian_id integer default 0); "
    "create index idx_delivered_from on delivered (email_from asc); "
    "create index idx_delivered_subject on delivered (email_subject asc); "
    "create index idx_delivered_to on delivered (email_to asc); "
    "create index idx_delivered_created_date on delivered (created_date asc); ";

// An entry carries the start of the time its digest covers and how many of
// the user's aliases were sent, so a run a stop ended goes on where it was.
constexpr const char* kDigestQueue =
    "create table digest_queue (queue_id integer primary key autoincrement, "
    "user_id integer constraint fk_user_id references user(user_id), "
    "created_date date default CURRENT_TIMESTAMP, report_since varchar, aliases_sent integer default 0); ";

// One row per recipient of a quarantined mail: a user's mail is found by
// address instead of a scan of every recipient text. The triggers keep it
// in step with every delete and every change of a row's time, whoever
// makes them. Every part may exist already: the upgrade step runs it again.
constexpr const char* kQuarantinedRecipient =
    "create table if not exists quarantined_recipient (recipient varchar not null collate nocase, "
    "quarantined_id integer not null, created_date date, primary key (quarantined_id, recipient)) without rowid; "
    "create index if not exists idx_quarantined_recipient on quarantined_recipient (recipient, created_date); "
    "create trigger if not exists quarantined_recipient_delete after delete on quarantined begin "
    "delete from quarantined_recipient where quarantined_id = old.quarantined_id; end; "
    "create trigger if not exists quarantined_recipient_date after update of created_date on quarantined begin "
    "update quarantined_recipient set created_date = new.created_date where quarantined_id = new.quarantined_id; "
    "end; ";

constexpr const char* kTrustedIp =
    "create table trusted_ip (trusted_ip_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), ip varchar unique, "
    "description varchar unique, created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kTrack =
    "create table track (track_id integer primary key autoincrement, status_id integer, "
    "email_from varchar not null, email_to varchar not null, email_subject varchar not null, "
    "email_sourceip varchar default '0.0.0.0', track_description varchar not null, "
    "created_date date default CURRENT_TIMESTAMP); "
    "create index idx_track_from on track (email_from asc); "
    "create index idx_track_to on track (email_to asc); "
    "create index idx_track_created_date on track (created_date asc); ";

constexpr const char* kBypass =
    "create table bypass (bypass_id integer primary key autoincrement, "
    "group_id integer constraint fk_group_id references groups(group_id), value varchar unique, "
    "created_date date default CURRENT_TIMESTAMP); ";

constexpr const char* kBayesian =
    "create table bayesian (bayesian_id integer primary key autoincrement, email_from varchar not null, "
    "email_subject varchar unique, email_body blob not null, email_body_view blob default '', "
    "spam integer default 0, created_date date default CURRENT_TIMESTAMP, email_to varchar default '', "
    "email_owner varchar default ''); ";

std::string ChangeTrigger(const ListChangeWatch::Table& table, const std::string& event)
{
    const std::string name = table.name;
    const std::string on =
        event == "update" && table.updateColumns != nullptr ? "update of " + std::string(table.updateColumns) : event;
    return "create trigger if not exists " + std::string(DatabaseSchema::kListChangeTable) + "_" + name + "_" + event +
           " after " + on + " on " + name + " begin update " + DatabaseSchema::kListChangeTable +
           " set change_count = change_count + 1 where table_name = " + SqlLite::Quote(name) + "; end; ";
}

// Every part may exist already: the upgrade step runs it again safely.
std::string ListChangeText()
{
    std::string text = std::string("create table if not exists ") + DatabaseSchema::kListChangeTable +
                       " (table_name varchar primary key, change_count integer not null default 0, "
                       "own_count integer not null default 0); ";
    for (const ListChangeWatch::Table& table : ListChangeWatch::Tables()) {
        text += std::string("insert or ignore into ") + DatabaseSchema::kListChangeTable + " (table_name) values (" +
                SqlLite::Quote(table.name) + "); ";
        for (const char* event : {"insert", "update", "delete"}) {
            text += ChangeTrigger(table, event);
        }
    }
    return text;
}

std::string SettingInsert(int group, const std::string& name, const std::string& valueSql)
{
    std::string text = kConfigureInsert;
    text += '(';
    text += std::to_string(group);
    text += ", ";
    text += SqlLite::Quote(name);
    text += ", ";
    text += valueSql;
    text += "); ";
    return text;
}

// The seeded rows of the settings table, in its order. The accounts are
// seeded with hashes of the site's default password; the clear value never
// reaches the database.
std::string ConfigureText()
{
    const std::string password = Config::Text(setting::kDefaultPassword);
    std::string text = kConfigureTable;
    for (const SettingDef* row : SettingsTable::All()) {
        switch (row->seed) {
        case SettingSeed::kNone:
            break;
        case SettingSeed::kValue:
        case SettingSeed::kCreationTime:
            text += SettingInsert(row->seedGroup, std::string(row->name), DatabaseSchema::SeedSql(*row));
            break;
        case SettingSeed::kHashedPassword:
            text += SettingInsert(row->seedGroup, std::string(row->name), SqlLite::Quote(PasswordHash::Hash(password)));
            break;
        case SettingSeed::kSchemaVersion:
            text += SettingInsert(row->seedGroup, std::string(row->name),
                                  SqlLite::Quote(std::to_string(DatabaseSchema::kNewDatabaseVersion)));
            break;
        }
    }
    return text;
}

}  // namespace

std::string DatabaseSchema::CreationText(SchemaTable table)
{
    switch (table) {
    case SchemaTable::kGroups: return kGroups;
    case SchemaTable::kConfigure: return ConfigureText();
    case SchemaTable::kRblList: return kRblList;
    case SchemaTable::kWhiteListing: return kWhiteListing;
    case SchemaTable::kBlackListing: return kBlackListing;
    case SchemaTable::kEmailHeaderType: return kEmailHeaderType;
    case SchemaTable::kSearchType: return kSearchType;
    case SchemaTable::kFilterBlackListing: return kFilterBlackListing;
    case SchemaTable::kFilterWhiteListing: return kFilterWhiteListing;
    case SchemaTable::kQuarantinedBy: return kQuarantinedBy;
    case SchemaTable::kQuarantined: return kQuarantined;
    case SchemaTable::kGrayListing: return kGrayListing;
    case SchemaTable::kWhiteListingIp: return kWhiteListingIp;
    case SchemaTable::kBlackListingIp: return kBlackListingIp;
    case SchemaTable::kUserGroups: return kUserGroups;
    case SchemaTable::kUser: return kUser;
    case SchemaTable::kGrayListingFriends: return kGrayListingFriends;
    case SchemaTable::kDomains: return kDomains;
    case SchemaTable::kStatIds: return kStatIds;
    case SchemaTable::kStatsDay: return kStatsDay;
    case SchemaTable::kDelivered: return kDelivered;
    case SchemaTable::kDigestQueue: return kDigestQueue;
    case SchemaTable::kTrustedIp: return kTrustedIp;
    case SchemaTable::kTrack: return kTrack;
    case SchemaTable::kBypass: return kBypass;
    case SchemaTable::kBayesian: return kBayesian;
    case SchemaTable::kListChange: return ListChangeText();
    case SchemaTable::kQuarantinedRecipient: return kQuarantinedRecipient;
    }
    return {};
}

const std::vector<DatabaseSchema::CreationStep>& DatabaseSchema::CreationSteps()
{
    static const std::vector<CreationStep> steps = {
        {"Create Table - group", {SchemaTable::kGroups}},
        {"Create Table - configure", {SchemaTable::kConfigure}},
        {"Create Table - rbl_list", {SchemaTable::kRblList}},
        {"Create Table - white_listing", {SchemaTable::kWhiteListing}},
        {"Create Table - black_listing", {SchemaTable::kBlackListing}},
        {"Create Table - email_header_type", {SchemaTable::kEmailHeaderType}},
        {"Create Table - search_type", {SchemaTable::kSearchType}},
        {"Create Table - filter_black_listing", {SchemaTable::kFilterBlackListing}},
        {"Create Table - filter_white_listing", {SchemaTable::kFilterWhiteListing}},
        {"Create Table - quarantined_by", {SchemaTable::kQuarantinedBy}},
        {"Create Table - quarantined", {SchemaTable::kQuarantined, SchemaTable::kQuarantinedRecipient}},
        {"Create Table - gray_listing", {SchemaTable::kGrayListing}},
        {"Create Table - white_listing_ip", {SchemaTable::kWhiteListingIp}},
        {"Create Table - black_listing_ip", {SchemaTable::kBlackListingIp}},
        {"Create Table - user_groups", {SchemaTable::kUserGroups}},
        {"Create Table - user", {SchemaTable::kUser}},
        {"Create Table - Gray listing friends", {SchemaTable::kGrayListingFriends}},
        {"Create Table - domains", {SchemaTable::kDomains}},
        {"Create Table - stat tables", {SchemaTable::kStatIds, SchemaTable::kStatsDay}},
        {"Create Table - delivered", {SchemaTable::kDelivered}},
        {"Create Table - digest_queue", {SchemaTable::kDigestQueue}},
        {"Create Table - trusted_ip", {SchemaTable::kTrustedIp}},
        {"Create Table - track", {SchemaTable::kTrack}},
        {"Create Table - bypass", {SchemaTable::kBypass}},
        {"Create Table - bayesian", {SchemaTable::kBayesian}},
        {"Create Table - list_change", {SchemaTable::kListChange}},
    };
    return steps;
}

const std::vector<std::string>& DatabaseSchema::WatchedTables()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const ListChangeWatch::Table& table : ListChangeWatch::Tables()) {
            all.emplace_back(table.name);
        }
        return all;
    }();
    return names;
}

std::string DatabaseSchema::SeedSql(const SettingDef& row)
{
    if (row.seed == SettingSeed::kCreationTime) {
        return SqlLite::ClockTime();
    }
    return row.seedSql != nullptr ? row.seedSql : SqlLite::Quote(std::string(row.value));
}

std::string DatabaseSchema::UpgradeSql(const SettingDef& row)
{
    return row.upgradeSql != nullptr ? row.upgradeSql : SeedSql(row);
}
