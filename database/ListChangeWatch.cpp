#include "database/ListChangeWatch.h"

#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/DatabaseSchema.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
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
#include <vector>

namespace {

// What the watch does for one table: mark its copy stale, and build it.
struct Follower {
    const char* table;
    void (*changed)();
    void (*publish)();
};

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

// The users' cache is loaded by its next reader (a login, a page, the
// digest); none of them is a mail thread.
void NoBuild() {}

constexpr Follower kFollowers[] = {
    {"white_listing", &MarkTable<WhiteListingTable>, &PublishTable<WhiteListingTable>},
    {"black_listing", &MarkTable<BlackListingTable>, &PublishTable<BlackListingTable>},
    {"bypass", &MarkTable<BypassTable>, &PublishTable<BypassTable>},
    {"gray_listing_friends", &GrayListingFriendsTable::Changed, &GrayListingFriendsTable::Publish},
    {"domains", &DomainTable::Changed, &DomainTable::Publish},
    {"white_listing_ip", &MarkTable<WhiteListingIPTable>, &PublishTable<WhiteListingIPTable>},
    {"black_listing_ip", &MarkTable<BlackListingIPTable>, &PublishTable<BlackListingIPTable>},
    {"trusted_ip", &MarkTable<TrustedIPTable>, &PublishTable<TrustedIPTable>},
    {"filter_white_listing", &MarkTable<FilterWhiteListingTable>, &PublishTable<FilterWhiteListingTable>},
    {"filter_black_listing", &MarkTable<FilterBlackListingTable>, &PublishTable<FilterBlackListingTable>},
    {"user", &UserTable::RaiseChangeCount, &NoBuild},
};

const Follower* FollowerOf(const std::string& table)
{
    const auto found = std::find_if(std::begin(kFollowers), std::end(kFollowers),
                                    [&table](const Follower& follower) { return table == follower.table; });
    return found != std::end(kFollowers) ? found : nullptr;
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
        watch.RunQuery(rows, std::string("select table_name, change_count from ") + DatabaseSchema::kListChangeTable +
                                 ";");
        for (const SqlRow& row : rows) {
            counts[row[0].second] = std::stoll(row[1].second);
        }
    });
    return counts;
}

// The tables whose count differs from the one seen last, which it replaces.
std::vector<const Follower*> Moved(const std::map<std::string, int64_t>& counts)
{
    std::vector<const Follower*> moved;
    WatchState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    for (const auto& [table, count] : counts) {
        const auto seen = state.seen.find(table);
        if (seen != state.seen.end() && seen->second == count) {
            continue;
        }
        state.seen[table] = count;
        if (const Follower* follower = FollowerOf(table)) {
            moved.push_back(follower);
        }
    }
    return moved;
}

}  // namespace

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
    for (const Follower* follower : Moved(counts)) {
        follower->changed();
    }
}

void ListChangeWatch::LookAndPublish()
{
    Look();
    for (const Follower& follower : kFollowers) {
        try {
            follower.publish();
        } catch (const std::exception& e) {
            // A table object that cannot attach (no database yet).
            fwk::Logger::Log(fwk::kLogWarning, "ListChangeWatch::LookAndPublish - %s - %s", follower.table, e.what());
        }
    }
}

bool ListChangeWatch::Follows(const std::string& table)
{
    return FollowerOf(table) != nullptr;
}
