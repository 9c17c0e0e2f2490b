// The list watch's thread and the builds it runs: it looks once a period of
// the process's clock, which is what lets the mail take another program's
// rows "about a second" after their commit; and a build the stop abandons
// ends at its next row, leaving the copy published before.

#include "database/BlackListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/ListChangeWatch.h"
#include "database/ListReader.h"
#include "database/ListWatchThread.h"
#include "database/ValueListCache.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HeldClock.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using testing::Contains;
using testing::HasSubstr;
using testsupport::TestDatabase;
using testsupport::WriteAsAnotherProgram;

namespace {

constexpr auto kJustBefore = ListWatchThread::kPeriod - std::chrono::milliseconds(1);

std::string InsertBlack(const std::string& value)
{
    return "insert into black_listing (group_id, value) values (9, '" + value + "');";
}

// The rows a build has read, and the row at which the test's stop comes.
int g_rowsRead = 0;
int g_stopAtRow = 0;

std::string CountingForm(std::string_view value)
{
    if (++g_rowsRead == g_stopAtRow) {
        ListReader::AbandonBuilds();
    }
    return std::string(value);
}

}  // namespace

// Each look comes one period after the end of the last, and not a moment
// before: a row another program commits reaches the lookups at the next
// look, a period at the latest. A watch that looked less often fails here.
TEST(ListWatchThreadTest, ARowOfAnotherProgramReachesTheLookupsAtTheLookAPeriodOn)
{
    TestDatabase database;
    testsupport::HeldClock clock;
    ListChangeWatch::LookAndPublish();
    ListWatchThread watch;
    watch.Start();
    for (int look = 1; look <= 3; ++look) {
        const std::string sender = "spam" + std::to_string(look) + "@bad.example";
        SCOPED_TRACE(sender);
        WriteAsAnotherProgram(database.File(), InsertBlack(sender));

        clock.Advance(kJustBefore);
        EXPECT_EQ(watch.Looks(), look - 1) << "no look before the period is over";
        EXPECT_EQ(BlackListingTable().Search(sender), 0);

        clock.Advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return watch.Looks() == look; }));
        EXPECT_NE(BlackListingTable().Search(sender), 0) << "the look took the row";
    }
    watch.Stop();
    EXPECT_EQ(watch.Looks(), 3);
}

// The stop abandons builds: one under way ends at the next row it reads,
// says so, and the copy published before stays in use.
TEST(ListWatchThreadTest, ABuildTheStopAbandonsEndsAtItsNextRow)
{
    TestDatabase database;
    constexpr int kRows = 5000;
    WriteAsAnotherProgram(database.File(), "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                               std::to_string(kRows) +
                                               ") insert into black_listing (group_id, value) "
                                               "select 9, 'sender' || i || '@bad.example' from n;");
    ValueListCache cache("TestList", "select black_id, value from black_listing order by value;", &CountingForm);
    g_stopAtRow = 0;
    cache.Load();
    ASSERT_EQ(cache.Published()->Size(), static_cast<size_t>(kRows));
    WriteAsAnotherProgram(database.File(), InsertBlack("late@bad.example"));
    cache.Changed();

    g_rowsRead = 0;
    g_stopAtRow = 10;
    ListReader::PublishLogged("TestList", [&cache] { cache.Publish(); });
    ListReader::ResumeBuilds();

    EXPECT_EQ(g_rowsRead, 10) << "no row after the stop was read";
    EXPECT_EQ(cache.Published()->Find("late@bad.example"), 0) << "the copy published before stays";
    EXPECT_NE(cache.Published()->Find("sender42@bad.example"), 0);
    EXPECT_TRUE(cache.Stale()) << "a build after a new start takes the row";
    EXPECT_THAT(database.LogLines(),
                Contains(HasSubstr("Info: TestList::Publish - the build was abandoned: the program stops")));
    g_stopAtRow = 0;
    cache.Publish();
    EXPECT_NE(cache.Published()->Find("late@bad.example"), 0);
}

// A friend's mail passes just before the stop, before the watch's next
// look: its refreshed date is written at the stop, so housekeeping after
// the next start does not take it for a friend no mail met.
TEST(ListWatchThreadTest, AFriendHitJustBeforeTheStopHasItsDateWrittenAtTheStop)
{
    constexpr const char* kOld = "2001-01-01 00:00:00";
    TestDatabase database;
    testsupport::HeldClock clock;
    GrayListingFriendsTable().New("met@example.org");
    GrayListingFriendsTable().New("idle@example.org");
    GrayListingFriendsTable().Execute(std::string("update gray_listing_friends set created_date = '") + kOld + "';");
    ListWatchThread watch;
    watch.Start();
    clock.Advance(kJustBefore);
    ASSERT_NE(GrayListingFriendsTable().Search("met@example.org"), 0);

    watch.Stop();
    EXPECT_EQ(watch.Looks(), 0) << "written by the stop, not by a look";
    EXPECT_THAT(testsupport::QueryRows("select value from gray_listing_friends where created_date <> '" +
                                       std::string(kOld) + "' order by value"),
                testing::ElementsAre("met@example.org"));
}
