#include "database/GrayListingFriendsTable.h"

#include "database/DatabaseSchema.h"
#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/MutexInstance.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr int kGroup = static_cast<int>(SettingGroup::kGrayListingFriends);
constexpr ValueListTable::Definition kDefinition{
    "GrayListingFriendsTable", "gray_listing_friends", "gray_friends_id", "value", kGroup,
    "select gray_friends_id, value from gray_listing_friends order by value;"};
// Friends whose dates one statement refreshes at most.
constexpr size_t kRefreshesPerStatement = 500;

struct FriendsState {
    MutexInstance hold;  // held by every object for its whole life
    ValueListCache cache{kDefinition.className, kDefinition.loadStatement};
    std::mutex refreshLock;  // guards refreshes
    std::set<int> refreshes;
};

FriendsState& State()
{
    static FriendsState state;
    return state;
}

std::string IdList(std::set<int>::const_iterator begin, std::set<int>::const_iterator end)
{
    std::string list;
    for (auto id = begin; id != end; ++id) {
        list += (list.empty() ? "" : ", ") + std::to_string(*id);
    }
    return list;
}

}  // namespace

GrayListingFriendsTable::GrayListingFriendsTable() : ValueListTable(kDefinition, State().cache), m_hold(State().hold)
{
}

GrayListingFriendsTable::~GrayListingFriendsTable() = default;

ValueListCache& GrayListingFriendsTable::Shared()
{
    return State().cache;
}

void GrayListingFriendsTable::New(const std::string& value)
{
    TraceInstance trace("GrayListingFriendsTable::New");
    if (value.empty()) {
        return;
    }
    // Sessions of one sender may find it no friend yet at the same moment:
    // the first insert makes it one, the others have nothing left to do.
    // Its time comes from the clock its age is measured by.
    (void)Write("New",
                "insert or ignore into gray_listing_friends (group_id, value, created_date) values(" +
                    std::to_string(kGroup) + ", " + Quote(DomainName::OfListValue(value)) + ", " + ClockTime() + ")" +
                    Returning(),
                Effect::kAdds, Writer::kMail);
}

void GrayListingFriendsTable::Delete(const std::string& value)
{
    TraceInstance trace("GrayListingFriendsTable::Delete");
    if (value.empty()) {
        return;
    }
    (void)Write("Delete", "delete from gray_listing_friends where group_id = " + std::to_string(kGroup) +
                              " and value = " + Quote(DomainName::OfListValue(value)) + Returning());
}

// Every friend may go: the table is read again (what stays, another group's
// rows) rather than told row by row.
void GrayListingFriendsTable::ClearAll()
{
    TraceInstance trace("GrayListingFriendsTable::ClearAll");
    if (!ExecuteOrLog("delete from gray_listing_friends where group_id = " + std::to_string(kGroup) + ";",
                      "GrayListingFriendsTable::ClearAll")) {
        return;
    }
    Changed();
    if (!Connection().HeldHere()) {
        Publish();
    }
}

int GrayListingFriendsTable::Search(const std::string& text)
{
    TraceInstance trace("GrayListingFriendsTable::Search");
    const int id = ValueListTable::Search(text);
    Refresh(id);
    return id;
}

void GrayListingFriendsTable::Refresh(int id)
{
    if (id == 0) {
        return;
    }
    FriendsState& state = State();
    std::lock_guard<std::mutex> lock(state.refreshLock);
    state.refreshes.insert(id);
}

void GrayListingFriendsTable::WriteRefreshes()
{
    std::set<int> refreshes;
    {
        FriendsState& state = State();
        std::lock_guard<std::mutex> lock(state.refreshLock);
        refreshes.swap(state.refreshes);
    }
    auto begin = refreshes.cbegin();
    while (begin != refreshes.cend()) {
        auto end = begin;
        for (size_t taken = 0; end != refreshes.cend() && taken < kRefreshesPerStatement; ++taken) {
            ++end;
        }
        const std::string sql = "update gray_listing_friends set created_date = " + ClockTime() +
                                " where gray_friends_id in (" + IdList(begin, end) + ");";
        try {
            CommitWrite([&sql](SqlLite& writer) { writer.Execute(sql); });
        } catch (const SQLiteException& e) {
            fwk::Logger::Log(fwk::kLogError, "GrayListingFriendsTable::Refresh - failed - %s", e.what());
        }
        begin = end;
    }
}

int GrayListingFriendsTable::RemoveByDate(const std::string& date, int limit)
{
    TraceInstance trace("GrayListingFriendsTable::RemoveByDate");
    // A friend whose hit waits for its date is no old friend: the dates
    // are written first.
    WriteRefreshes();
    // A bounded batch names its rows for the copy; an unbounded one could
    // name the whole table: the table is read again after it instead.
    const bool named = limit > 0 && static_cast<size_t>(limit) <= ValueListCache::kOverlayLimit;
    std::string sql = MailRowText::DeleteBefore(kDefinition.table, kDefinition.idColumn, date, limit);
    if (!named) {
        const int removed = RemoveRows(sql, "GrayListingFriendsTable::RemoveByDate");
        if (removed > 0) {
            Changed();
            Publish();
        }
        return removed;
    }
    sql.pop_back();  // its ";"
    const std::optional<size_t> removed =
        Write("RemoveByDate", sql + Returning(), Effect::kRemoves, Writer::kMailAlone);
    return static_cast<int>(removed.value_or(0));
}
