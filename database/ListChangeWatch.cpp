#include "database/ListChangeWatch.h"

#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/DatabaseSchema.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/RblListingTable.h"
#include "database/SchemaProbe.h"
#include "database/TrustedIPTable.h"
#include "database/UserTable.h"
#include "database/WhiteListingIPTable.h"
#include "database/WhiteListingTable.h"
#include "framework/Logger.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>

namespace {

template <class Table>
void MarkTable()
{
    Table().Changed();
}

template <class Table>
void PublishTable()
{
    Table().Publish();
}

template <class Table>
void CompactTable()
{
    Table().Compact();
}

// A value list whose objects are not made for the watch: its copy itself.
template <ValueListCache& (*Shared)()>
void MarkCopy()
{
    Shared().Changed();
}

template <ValueListCache& (*Shared)()>
void PublishCopy()
{
    Shared().PublishLogged();
}

template <ValueListCache& (*Shared)()>
void CompactCopy()
{
    Shared().CompactLogged();
}

// The users' cache is loaded by its next reader (a login, a page, the
// digest); none of them is a mail thread.
void LoadedByNextReader() {}

// The friends' date moves at every hit of the mail: only a change of the
// value counts. So do a user's known addresses at a login.
const std::vector<ListChangeWatch::Table>& WatchedTables()
{
    static const std::vector<ListChangeWatch::Table> tables = {
        {"white_listing", nullptr, &MarkTable<WhiteListingTable>, &PublishTable<WhiteListingTable>,
         &CompactTable<WhiteListingTable>},
        {"black_listing", nullptr, &MarkTable<BlackListingTable>, &PublishTable<BlackListingTable>,
         &CompactTable<BlackListingTable>},
        {"bypass", nullptr, &MarkTable<BypassTable>, &PublishTable<BypassTable>, &CompactTable<BypassTable>},
        // An object of the friends holds a lock the mail's lookups take.
        {"gray_listing_friends", "group_id, value", &MarkCopy<&GrayListingFriendsTable::Shared>,
         &PublishCopy<&GrayListingFriendsTable::Shared>, &CompactCopy<&GrayListingFriendsTable::Shared>},
        {"domains", nullptr, &MarkTable<DomainTable>, &PublishTable<DomainTable>, &CompactTable<DomainTable>},
        {"white_listing_ip", nullptr, &MarkTable<WhiteListingIPTable>, &PublishTable<WhiteListingIPTable>, nullptr},
        {"black_listing_ip", nullptr, &MarkTable<BlackListingIPTable>, &PublishTable<BlackListingIPTable>, nullptr},
        {"trusted_ip", nullptr, &MarkTable<TrustedIPTable>, &PublishTable<TrustedIPTable>, nullptr},
        {"filter_white_listing", nullptr, &MarkTable<FilterWhiteListingTable>, &PublishTable<FilterWhiteListingTable>,
         nullptr},
        {"filter_black_listing", nullptr, &MarkTable<FilterBlackListingTable>, &PublishTable<FilterBlackListingTable>,
         nullptr},
        {"rbl_list", nullptr, &RblListingTable::Changed, &RblListingTable::Publish, nullptr},
        {"user", "user_name, user_password, user_email, user_alias, user_active, user_group_id",
         &UserTable::RaiseChangeCount, &LoadedByNextReader, nullptr},
    };
    return tables;
}

const ListChangeWatch::Table* TableOf(const std::string& name)
{
    const std::vector<ListChangeWatch::Table>& tables = WatchedTables();
    const auto found = std::find_if(tables.begin(), tables.end(),
                                    [&name](const ListChangeWatch::Table& table) { return name == table.name; });
    return found != tables.end() ? &*found : nullptr;
}

struct WatchState {
    std::mutex lock;                       // guards seen
    std::map<std::string, int64_t> seen;  // table name to its count at the last look
    std::atomic<bool> failing{false};
};

WatchState& State()
{
    static WatchState state;
    return state;
}

std::map<std::string, int64_t> ReadCounts()
{
    std::map<std::string, int64_t> counts;
    ZarnDatabase::WithSettingsWatch([&counts](SqlLite& watch, bool) {
        SqlRows rows;
        // The program's own changes are in its copies already.
        watch.RunQuery(rows, std::string("select table_name, change_count - own_count from ") +
                                 DatabaseSchema::kListChangeTable + ";");
        for (const SqlRow& row : rows) {
            counts[row[0].second] = std::stoll(row[1].second);
        }
    });
    return counts;
}

// Marks stale each table whose count differs from the one seen last, which
// it replaces: under the lock, so another look that finds the new count
// seen finds the table marked too.
void MarkChangedTables(const std::map<std::string, int64_t>& counts)
{
    WatchState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    for (const auto& [name, count] : counts) {
        const auto seen = state.seen.find(name);
        if (seen != state.seen.end() && seen->second == count) {
            continue;
        }
        state.seen[name] = count;
        if (const ListChangeWatch::Table* table = TableOf(name)) {
            table->changed();
        }
    }
}

// Runs one table's step; a table object that cannot attach (no database
// yet) is said and left.
void RunTableStep(const ListChangeWatch::Table& table, void (*step)())
{
    if (step == nullptr) {
        return;
    }
    try {
        step();
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogWarning, "ListChangeWatch - %s - %s", table.name, e.what());
    }
}

}  // namespace

const std::vector<ListChangeWatch::Table>& ListChangeWatch::Tables()
{
    return WatchedTables();
}

void ListChangeWatch::TakeCounts()
{
    WatchState& state = State();
    try {
        // A file without the counts (an older layout) leaves every table
        // to the first look.
        std::map<std::string, int64_t> counts;
        if (TableExists(DatabaseSchema::kListChangeTable)) {
            counts = ReadCounts();
        }
        std::lock_guard<std::mutex> lock(state.lock);
        state.seen = std::move(counts);
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogWarning, "ListChangeWatch::TakeCounts - failed - %s", e.what());
        std::lock_guard<std::mutex> lock(state.lock);
        state.seen.clear();
    }
}

void ListChangeWatch::Look()
{
    WatchState& state = State();
    std::map<std::string, int64_t> counts;
    try {
        counts = ReadCounts();
        state.failing = false;
    } catch (const std::exception& e) {
        // Said once while it lasts: the watch looks every second.
        if (!state.failing.exchange(true)) {
            fwk::Logger::Log(fwk::kLogWarning, "ListChangeWatch::Look - failed - %s", e.what());
        }
        return;
    }
    MarkChangedTables(counts);
}

void ListChangeWatch::LookAndPublish()
{
    Look();
    for (const Table& table : Tables()) {
        RunTableStep(table, table.publish);
    }
}

void ListChangeWatch::LookAndCompact()
{
    LookAndPublish();
    for (const Table& table : Tables()) {
        RunTableStep(table, table.compact);
    }
}

bool ListChangeWatch::Follows(const std::string& table)
{
    return TableOf(table) != nullptr;
}
