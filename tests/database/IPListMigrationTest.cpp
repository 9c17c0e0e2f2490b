// The upgrade's rebuild of an IP list whose addresses an older version
// stored as integers (the 32 bits in network byte order).

#include "database/BlackListingIPTable.h"
#include "database/WhiteListingIPTable.h"
#include "tests/database/TestDatabase.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using testing::Contains;
using testing::ElementsAre;
using testing::StartsWith;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

constexpr const char* kOldLayout =
    "drop table white_listing_ip; "
    "create table white_listing_ip (white_ip_id integer primary key autoincrement, ip integer unique, "
    "description varchar, created_date date default CURRENT_TIMESTAMP); ";

void RunSql(const std::string& sql)
{
    ZarnDatabase().Execute(sql);
}

uint32_t Address(const char* dotted)
{
    in_addr parsed{};
    EXPECT_EQ(inet_aton(dotted, &parsed), 1) << dotted;
    return parsed.s_addr;
}

}  // namespace

TEST(IPListMigrationTest, IntegerAddressesBecomeDottedEntries)
{
    TestDatabase database;
    RunSql(std::string(kOldLayout) +
        "insert into white_listing_ip (ip, description) values "
        "(167880896, 'positive'), (-939524086, 'signed'), (2164265132, 'unsigned'), "
        "(4294967296, 'too large'), ('abc', 'not a number');");
    WhiteListingIPTable().Migrate30();

    EXPECT_THAT(QueryRows("select group_id, ip, description from white_listing_ip order by white_ip_id"),
                ElementsAre("6|192.168.1.10|positive", "6|10.0.0.200|signed", "6|172.16.0.129|unsigned"));
    EXPECT_THAT(QueryRows("select group_concat(name, ',') from pragma_table_info('white_listing_ip')"),
                ElementsAre("white_ip_id,group_id,ip,description,created_date"));
    EXPECT_THAT(database.LogLines(), Contains(StartsWith("Error: WhiteListingIPTable::doCallBack - exception - ")));
    EXPECT_NE(WhiteListingIPTable().Match(Address("172.16.0.129")), 0) << "the list is served from its new rows";
    EXPECT_THAT(
        QueryRows("select count(*) from sqlite_master where type = 'trigger' and tbl_name = 'white_listing_ip'"),
        ElementsAre("3"))
        << "the rebuilt table counts its changes again";
    EXPECT_THAT(QueryRows("select count(*) from sqlite_temp_master where name = 'listing_ip'"), ElementsAre("0"));
}

TEST(IPListMigrationTest, CurrentListIsLeftAsItIs)
{
    TestDatabase database;
    BlackListingIPTable().New("192.0.2.7", "bulk sender");
    BlackListingIPTable().New("10.0.0.0/8", "private range");
    const auto before = QueryRows("select black_ip_id, ip, description, created_date from black_listing_ip");
    BlackListingIPTable().Migrate30();
    EXPECT_EQ(QueryRows("select black_ip_id, ip, description, created_date from black_listing_ip"), before);
    EXPECT_FALSE(BlackListingIPTable().HasOldLayout());
}

TEST(IPListMigrationTest, CurrentLayoutHoldingIntegersIsMigrated)
{
    TestDatabase database;
    RunSql("insert into black_listing_ip (group_id, ip, description) values (6, '117571776', 'bulk sender');");
    EXPECT_TRUE(BlackListingIPTable().HasOldLayout());
    BlackListingIPTable().Migrate30();
    EXPECT_THAT(QueryRows("select ip, description from black_listing_ip"), ElementsAre("192.0.2.7|bulk sender"));
}

TEST(IPListMigrationTest, FailedMigrationKeepsTheOldTable)
{
    TestDatabase database;
    // The current layout allows each description once.
    RunSql(std::string(kOldLayout) +
        "insert into white_listing_ip (ip, description) values (167880896, 'twice'), (50462986, 'twice');");
    WhiteListingIPTable().Migrate30();

    EXPECT_THAT(database.LogLines(), Contains(StartsWith("Error: WhiteListingIPTable::Migrate30 - failed - ")));
    EXPECT_THAT(QueryRows("select ip, description from white_listing_ip order by white_ip_id"),
                ElementsAre("167880896|twice", "50462986|twice"));
    EXPECT_TRUE(WhiteListingIPTable().HasOldLayout());

    // Once the conflict is resolved, the next run succeeds.
    RunSql("update white_listing_ip set description = 'once' where ip = 50462986;");
    WhiteListingIPTable().Migrate30();
    EXPECT_THAT(QueryRows("select ip, description from white_listing_ip order by white_ip_id"),
                ElementsAre("192.168.1.10|twice", "10.1.2.3|once"));
}
