#include "database/GrayListingFriendsTable.h"

#include "database/DatabaseSchema.h"
#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "database/ValueListCache.h"
#include "framework/Logger.h"
#include "framework/MutexInstance.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

#include <stdexcept>

namespace {

constexpr const char* kLoadStatement = "select gray_friends_id, value from gray_listing_friends;";
constexpr int kGroup = static_cast<int>(SettingGroup::kGrayListingFriends);

struct FriendsState {
    MutexInstance hold;  // held by every object for its whole life
    ValueListCache cache;
};

FriendsState& State()
{
    static FriendsState state;
    return state;
}

}  // namespace

GrayListingFriendsTable::GrayListingFriendsTable() : m_hold(State().hold) {}

GrayListingFriendsTable::~GrayListingFriendsTable() = default;

void GrayListingFriendsTable::Create()
{
    TraceInstance trace("GrayListingFriendsTable::Create");
    try {
        State().cache.Load(*this, kLoadStatement);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingFriendsTable::Create - failed - %s", e.what());
    }
}

void GrayListingFriendsTable::Write(const char* operation, const std::string& sql)
{
    if (ExecuteOrLog(sql, std::string("GrayListingFriendsTable::") + operation)) {
        State().cache.Changed();
        Publish();
    }
}

void GrayListingFriendsTable::Changed()
{
    State().cache.Changed();
}

void GrayListingFriendsTable::Publish()
{
    // Without a change no object is made: it would hold the friends'
    // mutex that the mail's sessions take.
    if (!State().cache.Stale()) {
        return;
    }
    try {
        GrayListingFriendsTable table;
        State().cache.Publish(table, kLoadStatement);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingFriendsTable::Publish - failed - %s", e.what());
    }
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
    Write("New", "insert or ignore into gray_listing_friends (group_id, value, created_date) values(" +
                     std::to_string(kGroup) + ", " + Quote(DomainName::OfListValue(value)) + ", " + ClockTime() + ");");
}

void GrayListingFriendsTable::Delete(const std::string& value)
{
    TraceInstance trace("GrayListingFriendsTable::Delete");
    if (value.empty()) {
        return;
    }
    Write("Delete", "delete from gray_listing_friends where group_id = " + std::to_string(kGroup) +
                        " and value = " + Quote(DomainName::OfListValue(value)) + ";");
}

void GrayListingFriendsTable::ClearAll()
{
    TraceInstance trace("GrayListingFriendsTable::ClearAll");
    Write("ClearAll", "delete from gray_listing_friends where group_id = " + std::to_string(kGroup) + ";");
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
    TraceInstance trace("GrayListingFriendsTable::Refresh");
    if (id == 0) {
        return;
    }
    ExecuteOrLog("update gray_listing_friends set created_date = " + ClockTime() +
                     " where gray_friends_id = " + std::to_string(id),
                 "GrayListingFriendsTable::Refresh");
}

int GrayListingFriendsTable::RemoveByDate(const std::string& date, int limit)
{
    TraceInstance trace("GrayListingFriendsTable::RemoveByDate");
    const int removed = RemoveRows(MailRowText::DeleteBefore("gray_listing_friends", "gray_friends_id", date, limit),
                                   "GrayListingFriendsTable::RemoveByDate");
    if (removed > 0) {
        State().cache.Changed();
        Publish();
    }
    return removed;
}

int GrayListingFriendsTable::doCallBack(int argc, char** values, char** names)
{
    try {
        State().cache.AddRow(argc, values);
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingFriendsTable::doCallBack - exception - %s", e.what());
    }
    return 0;
}
