#include "database/GrayListingFriendsTable.h"
#include "database/SQLiteException.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/ThreadState.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using testing::Contains;
using testing::ElementsAre;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

int IdOf(const std::string& value)
{
    const auto rows =
        QueryRows("select gray_friends_id from gray_listing_friends where value = " + SqlLite::Quote(value));
    return rows.empty() ? 0 : std::stoi(rows.front());
}

void SetCreated(const std::string& value, const std::string& when)
{
    GrayListingFriendsTable().Execute("update gray_listing_friends set created_date = " + SqlLite::Quote(when) +
                                      " where value = " + SqlLite::Quote(value) + ";");
}

std::string CreatedOf(const std::string& value)
{
    return QueryRows("select created_date from gray_listing_friends where value = " + SqlLite::Quote(value)).front();
}

}  // namespace

TEST(GrayListingFriendsTableTest, NewDeleteAndSearch)
{
    TestDatabase database;
    GrayListingFriendsTable friends;
    friends.New("friend@example.org");
    friends.New("o'neil@example.org");
    friends.New("");
    EXPECT_THAT(QueryRows("select group_id, value from gray_listing_friends order by value"),
                ElementsAre("8|friend@example.org", "8|o'neil@example.org"));
    EXPECT_EQ(friends.Search("<friend@example.org>"), IdOf("friend@example.org"));
    EXPECT_EQ(friends.Search("o'neil@example.org"), IdOf("o'neil@example.org"));
    EXPECT_EQ(friends.Search(""), 0);

    friends.Delete("friend@example.org");
    friends.Delete("");
    EXPECT_EQ(friends.Search("<friend@example.org>"), 0);
    EXPECT_THAT(QueryRows("select value from gray_listing_friends"), ElementsAre("o'neil@example.org"));
}

// A sender recorded as sent (a stored mail's, on a rescue or a report)
// meets the friend the pipeline stored in the list form.
TEST(GrayListingFriendsTableTest, ValuesAreWrittenInTheOneFormOfAListValue)
{
    TestDatabase database;
    GrayListingFriendsTable friends;
    friends.New("Mixed.Case@Example.ORG.");
    friends.New("mixed.case@example.org");
    EXPECT_THAT(QueryRows("select value from gray_listing_friends"), ElementsAre("mixed.case@example.org"));
    EXPECT_EQ(friends.Search("mixed.case@example.org"), IdOf("mixed.case@example.org"));
    friends.Delete("Mixed.Case@example.org");
    EXPECT_THAT(QueryRows("select value from gray_listing_friends"), testing::IsEmpty());
}

TEST(GrayListingFriendsTableTest, HitRefreshesTheDateAndMissTouchesNothing)
{
    TestDatabase database;
    GrayListingFriendsTable friends;
    friends.New("old@example.org");
    friends.New("other@example.org");
    SetCreated("old@example.org", "2001-01-01 00:00:00");
    SetCreated("other@example.org", "2001-01-01 00:00:00");

    EXPECT_EQ(friends.Search("nobody@example.org"), 0);
    GrayListingFriendsTable::WriteRefreshes();
    EXPECT_EQ(CreatedOf("old@example.org"), "2001-01-01 00:00:00");

    EXPECT_EQ(friends.Search("old@example.org"), IdOf("old@example.org"));
    EXPECT_EQ(CreatedOf("old@example.org"), "2001-01-01 00:00:00") << "written by the list watch, not the hit";
    GrayListingFriendsTable::WriteRefreshes();
    EXPECT_THAT(QueryRows("select count(*) from gray_listing_friends where value = 'old@example.org' "
                          "and created_date >= datetime('now', '-1 minute')"),
                ElementsAre("1"));
    EXPECT_EQ(CreatedOf("other@example.org"), "2001-01-01 00:00:00");
}

TEST(GrayListingFriendsTableTest, ClearAllLeavesOtherGroups)
{
    TestDatabase database;
    GrayListingFriendsTable friends;
    friends.New("a@example.org");
    friends.Execute("insert into gray_listing_friends (group_id, value) values(5, 'kept@example.org');");
    friends.ClearAll();
    EXPECT_THAT(QueryRows("select value from gray_listing_friends"), ElementsAre("kept@example.org"));
    EXPECT_EQ(friends.Search("a@example.org"), 0);
    EXPECT_EQ(friends.Search("kept@example.org"), IdOf("kept@example.org"));
}

TEST(GrayListingFriendsTableTest, RemoveByDateHonoursTheLimit)
{
    TestDatabase database;
    GrayListingFriendsTable friends;
    for (int i = 0; i < 120; ++i) {
        friends.New("f" + std::to_string(i) + "@example.org");
    }
    friends.Execute("update gray_listing_friends set created_date = '2001-01-01 00:00:00' "
                    "where gray_friends_id <= 100;");

    EXPECT_EQ(friends.RemoveByDate("2010-01-01 00:00:00", 50), 50);
    EXPECT_THAT(QueryRows("select count(*) from gray_listing_friends"), ElementsAre("70"));
    friends.RemoveByDate("2010-01-01 00:00:00", 0);
    EXPECT_THAT(QueryRows("select count(*) from gray_listing_friends"), ElementsAre("20"));
    EXPECT_EQ(friends.RemoveByDate("2010-01-01' or '1'='1", 0), 0);
    EXPECT_THAT(QueryRows("select count(*) from gray_listing_friends"), ElementsAre("20"));
    EXPECT_EQ(friends.Search("f5@example.org"), 0);
    EXPECT_EQ(friends.Search("f105@example.org"), IdOf("f105@example.org"));
}

// A friend whose mail just passed has its hit waiting for the list watch to
// write its date: the purge leaves it, in a bounded batch or a whole one,
// and removes the old friends beside it that no mail met.
TEST(GrayListingFriendsTableTest, ThePurgeLeavesAFriendWhoseHitWaits)
{
    for (const int limit : {0, 50}) {
        SCOPED_TRACE(limit);
        TestDatabase database;
        GrayListingFriendsTable friends;
        friends.New("met@example.org");
        friends.New("idle@example.org");
        SetCreated("met@example.org", "2001-01-01 00:00:00");
        SetCreated("idle@example.org", "2001-01-01 00:00:00");
        ASSERT_NE(friends.Search("met@example.org"), 0);

        EXPECT_EQ(friends.RemoveByDate("2010-01-01 00:00:00", limit), 1);
        EXPECT_THAT(QueryRows("select value from gray_listing_friends"), ElementsAre("met@example.org"));
        EXPECT_NE(friends.Search("met@example.org"), 0);
        EXPECT_EQ(friends.Search("idle@example.org"), 0);
    }
}

// Sessions of one sender may both find it no friend yet and both make it
// one: the second insert is no failure.
TEST(GrayListingFriendsTableTest, AFriendAlreadyThereIsKeptQuietly)
{
    TestDatabase database;
    GrayListingFriendsTable friends;
    friends.New("twice@example.org");
    SetCreated("twice@example.org", "2001-01-01 00:00:00");
    const int id = IdOf("twice@example.org");
    friends.New("twice@example.org");
    EXPECT_THAT(QueryRows("select gray_friends_id, created_date from gray_listing_friends"),
                ElementsAre(std::to_string(id) + "|2001-01-01 00:00:00"));
    EXPECT_EQ(friends.Search("twice@example.org"), id);
    EXPECT_THAT(database.LogLines(), testing::Not(Contains(testing::HasSubstr("GrayListingFriendsTable::New"))));
}

TEST(GrayListingFriendsTableTest, FailuresAreLoggedUnderTheirOperation)
{
    TestDatabase database;
    GrayListingFriendsTable friends;
    friends.New("dup@example.org");
    friends.Execute("create trigger refuse_insert before insert on gray_listing_friends "
                    "begin select raise(abort, 'disk full'); end;");
    friends.New("new@example.org");
    EXPECT_THAT(database.LogLines(), Contains(testing::StartsWith(
                                         "Error: GrayListingFriendsTable::New - failed - SQLite Error: sqlite3_exec "
                                         "returned error code: 19")));
    friends.Execute("drop trigger refuse_insert;");
    const int id = friends.Search("dup@example.org");
    friends.Execute("create trigger refuse before update on gray_listing_friends "
                    "begin select raise(abort, 'read only'); end;");
    EXPECT_EQ(friends.Search("dup@example.org"), id) << "a failed refresh still answers the hit";
    GrayListingFriendsTable::WriteRefreshes();
    EXPECT_THAT(database.LogLines(),
                Contains(testing::StartsWith("Error: GrayListingFriendsTable::Refresh - failed - ")));

    friends.Execute("alter table gray_listing_friends rename to hidden;");
    friends.Changed();
    friends.Publish();
    EXPECT_THAT(database.LogLines(),
                Contains(testing::StartsWith("Error: GrayListingFriendsTable::Publish - failed - ")));
    EXPECT_EQ(friends.Search("dup@example.org"), id) << "the copy published before stays";
}

// Objects hold the class's mutex for their whole life, so the work of two
// threads never interleaves.
TEST(GrayListingFriendsTableTest, ObjectsRunOneAtATime)
{
    TestDatabase database;
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> entered{false};
    std::thread other;
    {
        GrayListingFriendsTable held;
        GrayListingFriendsTable nested;  // the same thread may hold two
        other = std::thread([&] {
            waiter = testsupport::KernelThreadId();
            GrayListingFriendsTable friends;
            entered = true;
        });
        while (waiter == 0) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(testsupport::WaitUntilBlocked(waiter)) << "another object was made while this one lives";
        EXPECT_FALSE(entered);
    }
    other.join();
    EXPECT_TRUE(entered);
}
