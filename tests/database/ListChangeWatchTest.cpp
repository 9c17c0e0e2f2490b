#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/DatabaseSchema.h"
#include "database/DatabaseUpgrade.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/ListChangeWatch.h"
#include "database/RblListingTable.h"
#include "database/TrustedIPTable.h"
#include "database/UserTable.h"
#include "database/WhiteListingIPTable.h"
#include "database/WhiteListingTable.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/HeldClock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::QueryRows;
using testsupport::TestDatabase;
using testsupport::WriteAsAnotherProgram;

namespace {

std::string CountOf(const std::string& table)
{
    const auto rows = QueryRows("select change_count from list_change where table_name = '" + table + "'");
    return rows.empty() ? "none" : rows.front();
}

uint32_t AddressOf(const char* dotted)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, dotted, &parsed) != 1) {
        throw std::invalid_argument(dotted);
    }
    return parsed.s_addr;
}

int MatchBlackRule(const std::string& text)
{
    std::string result;
    FilterFields fields([&text](FilterFields::Text) { return text; });
    return FilterBlackListingTable().Search(fields, result);
}

int MatchWhiteRule(const std::string& text)
{
    std::string result;
    FilterFields fields([&text](FilterFields::Text) { return text; });
    return FilterWhiteListingTable().Search(fields, result);
}

// A row another program adds to a list, and how the mail finds it.
struct ListCase {
    const char* table;
    const char* insert;
    std::function<bool()> found;
};

std::vector<ListCase> ListCases()
{
    return {
        {"white_listing", "insert into white_listing (group_id, value) values (7, 'boss@partner.example');",
         [] { return WhiteListingTable().Search("boss@partner.example") != 0; }},
        {"black_listing", "insert into black_listing (group_id, value) values (9, 'spam@bad.example');",
         [] { return BlackListingTable().Search("spam@bad.example") != 0; }},
        {"bypass", "insert into bypass (group_id, value) values (10, 'abuse@local.example');",
         [] { return BypassTable().Search("abuse@local.example") != 0; }},
        {"gray_listing_friends", "insert into gray_listing_friends (group_id, value) values (8, 'pal@ok.example');",
         [] { return GrayListingFriendsTable().Search("pal@ok.example") != 0; }},
        {"domains", "insert into domains (domain) values ('local.example');",
         [] { return DomainTable().Find("local.example") != 0; }},
        {"white_listing_ip", "insert into white_listing_ip (group_id, ip, description) values (6, '10.1.0.0/16', 'w');",
         [] { return WhiteListingIPTable().Match(AddressOf("10.1.2.3")) != 0; }},
        {"black_listing_ip", "insert into black_listing_ip (group_id, ip, description) values (6, '10.2.0.0/16', 'b');",
         [] { return BlackListingIPTable().Match(AddressOf("10.2.2.3")) != 0; }},
        {"trusted_ip", "insert into trusted_ip (group_id, ip, description) values (6, '10.3.0.0/16', 't');",
         [] { return TrustedIPTable().Match(AddressOf("10.3.2.3")) != 0; }},
        {"filter_black_listing",
         "insert into filter_black_listing (email_header_type_id, search_type_id, description, value) "
         "values (1, 1, 'pills', 'cheap pills');",
         [] { return MatchBlackRule("buy cheap pills now") != 0; }},
        {"filter_white_listing",
         "insert into filter_white_listing (email_header_type_id, search_type_id, description, value) "
         "values (1, 1, 'invoice', 'invoice 42');",
         [] { return MatchWhiteRule("your invoice 42") != 0; }},
        {"rbl_list", "insert into rbl_list (group_id, value, type, active) values (5, 'zone.rbl.invalid', 0, 1);",
         [] {
             const RblListingTable::ZoneMap zones = RblListingTable().GetIPLists();
             return std::any_of(zones.begin(), zones.end(),
                                [](const auto& zone) { return zone.second == "zone.rbl.invalid"; });
         }},
    };
}

}  // namespace

// Each list has its copy kept in step, and the triggers count every change
// of a list row that matters to it.
TEST(ListChangeWatchTest, EveryWatchedTableHasItsCountItsTriggersAndACopyToKeep)
{
    TestDatabase database;
    for (const std::string& table : DatabaseSchema::WatchedTables()) {
        EXPECT_EQ(CountOf(table), "0") << table;
        EXPECT_THAT(QueryRows("select count(*) from sqlite_master where type = 'trigger' and tbl_name = '" + table +
                              "'"),
                    ElementsAre("3"))
            << table;
        EXPECT_TRUE(ListChangeWatch::Follows(table)) << table;
    }
}

// A row another program writes reaches the lookups only once the watch
// looked and published; the lookup itself never reads the file.
TEST(ListChangeWatchTest, RowsOfAnotherProgramReachTheLookupsAtTheNextLook)
{
    TestDatabase database;
    ListChangeWatch::LookAndPublish();
    for (const ListCase& list : ListCases()) {
        SCOPED_TRACE(list.table);
        WriteAsAnotherProgram(database.File(), list.insert);
        EXPECT_EQ(CountOf(list.table), "1");
        EXPECT_FALSE(list.found()) << "the published copy is used until the next look";
        ListChangeWatch::LookAndPublish();
        EXPECT_TRUE(list.found());
    }
}

// Only a table whose count moved is built again: a row of another table
// (the mail's own rows, the settings) costs no list a build.
TEST(ListChangeWatchTest, ATableWhoseCountDidNotMoveIsNotBuiltAgain)
{
    TestDatabase database;
    BlackListingTable().New("spam@bad.example");
    ListChangeWatch::LookAndPublish();
    // A build of the black list would fail from here on, and say so.
    BlackListingTable().Execute("alter table black_listing rename to hidden;");
    WriteAsAnotherProgram(database.File(), "insert into domains (domain) values ('local.example'); "
                                           "update configure set value = '3' where name = 'logging_level';");
    ListChangeWatch::LookAndPublish();
    EXPECT_THAT(database.LogLines(), Not(Contains(HasSubstr("BlackListingTable::Publish"))));
    EXPECT_NE(DomainTable().Find("local.example"), 0);
    EXPECT_NE(BlackListingTable().Search("spam@bad.example"), 0);
    BlackListingTable().Execute("alter table hidden rename to black_listing;");
}

// The start takes the counts before it loads the lists: the first look
// after it builds no list that did not move since, and does build one that
// another program changed.
TEST(ListChangeWatchTest, TheFirstLookAfterTheStartBuildsOnlyWhatMovedSince)
{
    TestDatabase database;
    // A build of these would fail from here on, and say so.
    const std::vector<std::string> hidden = {"black_listing", "trusted_ip", "filter_white_listing", "rbl_list"};
    for (const std::string& table : hidden) {
        BlackListingTable().Execute("alter table " + table + " rename to hidden_" + table + ";");
    }
    WriteAsAnotherProgram(database.File(), "insert into domains (domain) values ('local.example');");
    ListChangeWatch::LookAndPublish();
    EXPECT_THAT(database.LogLines(), Not(Contains(HasSubstr("::Publish - failed"))));
    EXPECT_NE(DomainTable().Find("local.example"), 0) << "the table another program changed is built";
    for (const std::string& table : hidden) {
        BlackListingTable().Execute("alter table hidden_" + table + " rename to " + table + ";");
    }
}

// The friends' date moves at every hit (written by the list watch) and a
// user's known addresses at a login: neither counts as a change of the
// list.
TEST(ListChangeWatchTest, DatesAndKnownAddressesAreNoChangeOfTheList)
{
    TestDatabase database;
    testsupport::HeldClock clock;
    GrayListingFriendsTable().New("pal@ok.example");
    ASSERT_TRUE(UserTable().New("bob", "pw-bob", "bob@example.org", "bob@example.org", "1"));
    const std::string friends = CountOf("gray_listing_friends");
    const std::string users = CountOf("user");
    const auto created = QueryRows("select created_date from gray_listing_friends");
    clock.Advance(std::chrono::hours(30));

    EXPECT_NE(GrayListingFriendsTable().Search("pal@ok.example"), 0);
    GrayListingFriendsTable::WriteRefreshes();
    WriteAsAnotherProgram(database.File(), "update user set user_known_addresses = '127.0.0.1';");

    EXPECT_THAT(QueryRows("select created_date from gray_listing_friends"), ElementsAre("2024-06-13 17:30:00"))
        << "the hit moved the date from " << testing::PrintToString(created);
    EXPECT_EQ(CountOf("gray_listing_friends"), friends);
    EXPECT_EQ(CountOf("user"), users);
    WriteAsAnotherProgram(database.File(), "update gray_listing_friends set value = 'other@ok.example'; "
                                           "update user set user_email = 'b@example.org';");
    EXPECT_NE(CountOf("gray_listing_friends"), friends);
    EXPECT_NE(CountOf("user"), users);
}

// A user another program deactivates can no longer log in after the next
// look, which each page request makes.
TEST(ListChangeWatchTest, AUserDeactivatedByAnotherProgramCannotLogInAfterTheNextLook)
{
    TestDatabase database;
    ASSERT_TRUE(UserTable().New("bob", "pw-bob", "bob@example.org", "bob@example.org", "1"));
    ListChangeWatch::Look();
    EXPECT_TRUE(UserTable().Authenticate("bob", "pw-bob"));
    WriteAsAnotherProgram(database.File(), "update user set user_active = '0' where user_name = 'bob';");
    ListChangeWatch::Look();
    EXPECT_FALSE(UserTable().Authenticate("bob", "pw-bob"));
}

// The upgrade step may run again on a file that has it: nothing is doubled
// and no count is lost.
TEST(ListChangeWatchTest, TheUpgradeStepsRunAgainSafely)
{
    TestDatabase database;
    BlackListingTable().New("spam@bad.example");
    DatabaseUpgrade::Run(44);
    DatabaseUpgrade::Run(44);
    DatabaseUpgrade::Run(45);
    EXPECT_EQ(CountOf("black_listing"), "1");
    EXPECT_THAT(QueryRows("select count(*) from list_change"),
                ElementsAre(std::to_string(DatabaseSchema::WatchedTables().size())));
    EXPECT_THAT(QueryRows("select count(*) from sqlite_master where type = 'trigger' and name like 'list_change%'"),
                ElementsAre(std::to_string(3 * DatabaseSchema::WatchedTables().size())));
    EXPECT_THAT(QueryRows("select value from configure where name = 'database_version'"), ElementsAre("47"));
}
