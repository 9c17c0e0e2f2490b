#include "database/RblListingTable.h"
#include "database/SQLiteException.h"
#include "tests/database/TestDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using testing::Contains;
using testing::ElementsAre;
using testing::StartsWith;
using testsupport::QueryRows;
using testsupport::TestDatabase;
using Zones = RblListingTable::ZoneMap;

namespace {

int ZoneIdOf(const std::string& zone)
{
    return std::stoi(QueryRows("select rbl_id from rbl_list where value = " + SqlLite::Quote(zone)).front());
}

}  // namespace

TEST(RblListingTableTest, SeededZonesAreActiveByType)
{
    TestDatabase database;
    EXPECT_EQ(RblListingTable().GetIPLists(), (Zones{{1, "ip1.rbl.invalid"}, {3, "ip2.rbl.invalid"}}));
    EXPECT_EQ(RblListingTable().GetURILists(), (Zones{{2, "uri.rbl.invalid"}}));
}

TEST(RblListingTableTest, ZonesFollowTypeAndActiveState)
{
    TestDatabase database;
    RblListingTable table;
    table.New("b.ip.example", 0);
    table.New("a.uri.example", 1);
    table.New("other.example", 2);
    EXPECT_THAT(QueryRows("select group_id, value, type, active from rbl_list where rbl_id > 3"),
                ElementsAre("5|b.ip.example|0|1", "5|a.uri.example|1|1", "5|other.example|2|1"));

    const Zones ip = RblListingTable().GetIPLists();
    EXPECT_EQ(ip, (Zones{{1, "ip1.rbl.invalid"}, {3, "ip2.rbl.invalid"}, {ZoneIdOf("b.ip.example"), "b.ip.example"}}))
        << "ascending id, whatever the names";
    EXPECT_EQ(RblListingTable().GetURILists(),
              (Zones{{2, "uri.rbl.invalid"}, {ZoneIdOf("a.uri.example"), "a.uri.example"}}));

    table.UpdateActiveState("ip1.rbl.invalid", 0);
    table.UpdateActiveState("not.listed", 0);
    EXPECT_EQ(RblListingTable().GetIPLists().count(1), 0u);
    table.UpdateActiveState("ip1.rbl.invalid", 1);
    EXPECT_EQ(RblListingTable().GetIPLists().count(1), 1u);

    table.Delete("b.ip.example");
    table.Delete("never'listed");
    EXPECT_EQ(RblListingTable().GetIPLists(), (Zones{{1, "ip1.rbl.invalid"}, {3, "ip2.rbl.invalid"}}));
}

TEST(RblListingTableTest, AllListsEveryRow)
{
    TestDatabase database;
    RblListingTable table;
    table.New("x'y.example", 2);
    table.UpdateActiveState("uri.rbl.invalid", 0);
    SqlRows rows;
    ASSERT_EQ(table.All(rows), 4);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], (SqlRow{{"rbl_id", "2"}, {"value", "uri.rbl.invalid"}, {"type", "1"}, {"active", "0"}}));
    EXPECT_EQ(rows[3], (SqlRow{{"rbl_id", std::to_string(ZoneIdOf("x'y.example"))},
                               {"value", "x'y.example"},
                               {"type", "2"},
                               {"active", "1"}}));

    table.Execute("delete from rbl_list;");
    SqlRows kept = {{{"marker", "kept"}}};
    EXPECT_EQ(table.All(kept), 0);
    EXPECT_EQ(kept.size(), 1u) << "no rows leave the caller's rows as they were";
}

TEST(RblListingTableTest, FailuresAreLogged)
{
    TestDatabase database;
    RblListingTable table;
    table.New("ip1.rbl.invalid", 0);
    EXPECT_THAT(database.LogLines(), Contains(StartsWith("Error: RblListingTable::New - failed - SQLite Error: ")));
    EXPECT_EQ(RblListingTable().GetIPLists().size(), 2u);

    table.Execute("alter table rbl_list rename to hidden;");
    SqlRows rows;
    EXPECT_EQ(table.All(rows), 0);
    const auto lines = database.LogLines();
    EXPECT_THAT(lines, Contains(StartsWith("Error: SqlLite::RunQuery - SQLiteException - ")));
    EXPECT_THAT(lines, Contains(StartsWith("Error: RblListingTable::All - failed - SqlLite::RunQuery - ")));
    EXPECT_EQ(RblListingTable().GetIPLists().size(), 2u) << "no write moved the count";

    table.Execute("alter table hidden rename to rbl_list;");
    table.Delete("ip1.rbl.invalid");
    EXPECT_EQ(RblListingTable().GetIPLists(), (Zones{{3, "ip2.rbl.invalid"}})) << "the writer published it";
    table.Execute("alter table rbl_list rename to hidden;");
    RblListingTable::Changed();
    RblListingTable::Publish();
    EXPECT_THAT(database.LogLines(), Contains(StartsWith("Error: RblListingTable::Publish - failed - SQLite Error: ")));
    EXPECT_EQ(RblListingTable().GetIPLists(), (Zones{{3, "ip2.rbl.invalid"}})) << "the copy published before stays";
    table.Execute("alter table hidden rename to rbl_list;");
}
