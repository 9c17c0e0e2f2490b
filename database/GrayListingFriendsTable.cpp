#include "database/GrayListingFriendsTable.h"

#include "database/DatabaseSchema.h"
#include "database/ListReader.h"
#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "database/ValueListCache.h"
#include "framework/Logger.h"
#include "framework/MutexInstance.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

constexpr const char* kClassName = "GrayListingFriendsTable";
constexpr const char* kTable = "gray_listing_friends";
constexpr const char* kLoadStatement = "select gray_friends_id, value from gray_listing_friends order by value;";
constexpr int kGroup = static_cast<int>(SettingGroup::kGrayListingFriends);
constexpr const char* kReturning = " returning gray_friends_id, value;";
// Friends whose dates one statement refreshes at most.
constexpr size_t kRefreshesPerStatement = 500;

struct FriendsState {
    MutexInstance hold;  // held by every object for its whole life
    ValueListCache cache{kClassName, kLoadStatement};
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

GrayListingFriendsTable::GrayListingFriendsTable() : m_hold(State().hold) {}

GrayListingFriendsTable::~GrayListingFriendsTable() = default;

void GrayListingFriendsTable::Create()
{
    TraceInstance trace("GrayListingFriendsTable::Create");
    try {
        State().cache.Load();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingFriendsTable::Create - failed - %s", e.what());
    }
}

void GrayListingFriendsTable::Changed()
{
    State().cache.Changed();
}

void GrayListingFriendsTable::Publish()
{
    ListReader::PublishLogged(kClassName, [] { State().cache.Publish(); });
}

void GrayListingFriendsTable::Compact()
{
    ListReader::PublishLogged(kClassName, [] { State().cache.Compact(); });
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
    const std::string sql = "insert or ignore into gray_listing_friends (group_id, value, created_date) values(" +
                            std::to_string(kGroup) + ", " + Quote(DomainName::OfListValue(value)) + ", " + ClockTime() +
                            ")" + kReturning;
    // A transaction of this thread holds the file's write lock, which the
    // mail writer would wait for: its rows are committed with it.
    const bool inTransaction = Connection().HeldHere();
    SqlRows rows;
    try {
        if (inTransaction) {
            rows = WrittenRows(sql);
        } else {
            CommitWrite([&sql, &rows](SqlLite& writer) {
                rows = writer.WrittenRows(sql);
                CountOwnChanges(writer, kTable, rows.size());
            });
        }
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingFriendsTable::New - failed - %s", e.what());
        return;
    }
    if (inTransaction) {
        Changed();
        return;
    }
    State().cache.Written(rows, ValueListCache::Effect::kAdds);
}

void GrayListingFriendsTable::Remove(const char* operation, const std::string& sql)
{
    const std::optional<SqlRows> rows =
        WriteListRows(kTable, sql, std::string("GrayListingFriendsTable::") + operation);
    if (!rows) {
        return;
    }
    if (Connection().HeldHere()) {
        Changed();
        return;
    }
    State().cache.Written(*rows, ValueListCache::Effect::kRemoves);
}

void GrayListingFriendsTable::Delete(const std::string& value)
{
    TraceInstance trace("GrayListingFriendsTable::Delete");
    if (value.empty()) {
        return;
    }
    Remove("Delete", "delete from gray_listing_friends where group_id = " + std::to_string(kGroup) +
                         " and value = " + Quote(DomainName::OfListValue(value)) + kReturning);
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
    if (text.empty()) {
        return 0;
    }
    const int id = State().cache.Published()->FindSubstring(text);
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
    // A bounded batch names its rows for the copy; an unbounded one could
    // name the whole table: the table is read again after it instead.
    const bool named = limit > 0 && static_cast<size_t>(limit) <= ValueListCache::kOverlayLimit;
    std::string sql = MailRowText::DeleteBefore("gray_listing_friends", "gray_friends_id", date, limit);
    if (!named) {
        const int removed = RemoveRows(sql, "GrayListingFriendsTable::RemoveByDate");
        if (removed > 0) {
            Changed();
            Publish();
        }
        return removed;
    }
    sql.pop_back();  // its ";"
    sql += kReturning;
    SqlRows rows;
    try {
        MailWrites().WriteAlone(GetDatabasePath(), [&sql, &rows](SqlLite& writer) {
            rows = writer.WrittenRows(sql);
            CountOwnChanges(writer, kTable, rows.size());
        });
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingFriendsTable::RemoveByDate - failed - %s", e.what());
        return 0;
    }
    State().cache.Written(rows, ValueListCache::Effect::kRemoves);
    return static_cast<int>(rows.size());
}
