#pragma once
// The schema of a new database: one creation text per table (with its
// indexes and seed rows), the order in which a new file is built, and the
// fixed ids that the tables store by number. The upgrade steps and the
// rebuild of a table reuse the same texts, so each table is written once.
// Stateless; safe from any thread.

#include "database/DatabaseUpgrade.h"
#include "framework/SettingDef.h"

#include <string>
#include <vector>

enum class SchemaTable {
    kGroups,
    kConfigure,
    kRblList,
    kWhiteListing,
    kBlackListing,
    kEmailHeaderType,
    kSearchType,
    kFilterBlackListing,
    kFilterWhiteListing,
    kQuarantinedBy,
    kQuarantined,
    kGrayListing,
    kWhiteListingIp,
    kBlackListingIp,
    kUserGroups,
    kUser,
    kGrayListingFriends,
    kDomains,
    kStatIds,
    kStatsDay,
    kDelivered,
    kDigestQueue,
    kTrustedIp,
    kTrack,
    kBypass,
    kBayesian,
    kListChange,
    kQuarantinedRecipient,
};

// Rows of `groups`; settings written without a group of their own get
// kGrayListingFriends (8).
enum class SettingGroup : int {
    kDatabaseVersion = 1,
    kAdministratorAccount = 3,
    kUserAccount = 4,
    kRblIpBased = 5,
    kWhiteListingIps = 6,
    kWhiteListingFrom = 7,
    kGrayListingFriends = 8,
    kBlackListingFrom = 9,
    kBypass = 10,
    kBayesian = 11,
};

// Rows of `quarantined_by`: why a mail was quarantined.
enum class QuarantineReason : int {
    kVantrel = 1,
    kRbl = 2,
    kBlackListed = 3,
    kNoMessageId = 4,
    kVantrelIp = 5,
    kCustomFilter = 6,
    kSpfLite = 7,
    kBayesian = 8,
};

// Rows of `email_header_type`: the fields a custom filter searches.
enum class FilterField : int {
    kAllFields = 1,
    kFrom = 2,
    kTo = 3,
    kSubject = 4,
    kHeaders = 5,
    kBody = 6,
};

// Rows of `search_type`.
enum class FilterSearch : int {
    kText = 1,
    kRegularExpression = 2,
};

// Rows of `user_groups`.
enum class UserGroup : int {
    kAdmins = 1,
    kUsers = 2,
};

class DatabaseSchema {
public:
    // A new file holds the current layout and its rows as this version
    // writes them, so no upgrade step may touch it (the step that turns
    // round older known addresses would spoil its rows).
    static constexpr int kNewDatabaseVersion = DatabaseUpgrade::kCurrentVersion;

    struct CreationStep {
        const char* logLine;
        std::vector<SchemaTable> tables;
    };

    // The statements that create the table, its indexes and its seed rows.
    // The seeded account passwords are hashes of the registry setting
    // default_password; hashing may throw StdException.
    [[nodiscard]] static std::string CreationText(SchemaTable table);

    // A seeded setting's value as SQL: in a new database, and as the
    // upgrade step that adds it seeds it.
    [[nodiscard]] static std::string SeedSql(const SettingDef& row);
    [[nodiscard]] static std::string UpgradeSql(const SettingDef& row);

    // The table of the list watch: one row per watched table, with the count
    // the triggers move at each insert, delete and update of a row, and the
    // count of those changes the program made itself (own_count).
    static constexpr const char* kListChangeTable = "list_change";
    // The tables the list watch follows, by name (ListChangeWatch::Tables).
    [[nodiscard]] static const std::vector<std::string>& WatchedTables();

    // The steps that build a new database, in order, each with its log line.
    [[nodiscard]] static const std::vector<CreationStep>& CreationSteps();
};
