// Start-up initialises every list table: rows already in the file are
// served by the first lookup, with no write in this process.

#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseSchema.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/RblListingTable.h"
#include "database/TrustedIPTable.h"
#include "database/WhiteListingIPTable.h"
#include "database/WhiteListingTable.h"
#include "tests/database/TestDatabase.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using testsupport::TestDatabase;

TEST(ListStartupTest, EveryListIsLoadedAtStart)
{
    TestDatabase database;
    {
        DatabaseManager manager;
        manager.Execute("insert into white_listing (group_id, value) values (7, 'white@example.org');"
                        "insert into black_listing (group_id, value) values (9, 'black@example.org');"
                        "insert into bypass (group_id, value) values (10, 'bypass@example.org');"
                        "insert into gray_listing_friends (group_id, value) values (8, 'friend@example.org');"
                        "insert into domains (domain) values ('example.org');"
                        "insert into trusted_ip (group_id, ip, description) values (6, '10.0.0.1', 't');"
                        "insert into white_listing_ip (group_id, ip, description) values (6, '10.0.0.2', 'w');"
                        "insert into black_listing_ip (group_id, ip, description) values (6, '10.0.0.3', 'b');"
                        "insert into filter_white_listing (email_header_type_id, search_type_id, description, value) "
                        "values (6, 1, 'white rule', 'hello');"
                        "insert into filter_black_listing (email_header_type_id, search_type_id, description, value) "
                        "values (6, 1, 'black rule', 'hello');"
                        "insert into rbl_list (group_id, value, type) values (5, 'zone.example', 1);");
    }
    ASSERT_TRUE(database.Restart());

    const auto address = [](const char* dotted) {
        in_addr parsed{};
        inet_aton(dotted, &parsed);
        return parsed.s_addr;
    };
    EXPECT_NE(WhiteListingTable().Search("white@example.org"), 0);
    EXPECT_NE(BlackListingTable().Search("black@example.org"), 0);
    EXPECT_NE(BypassTable().Search("bypass@example.org"), 0);
    EXPECT_NE(GrayListingFriendsTable().Search("friend@example.org"), 0);
    EXPECT_NE(DomainTable().Find("example.org"), 0);
    EXPECT_NE(TrustedIPTable().Match(address("10.0.0.1")), 0);
    EXPECT_NE(WhiteListingIPTable().Match(address("10.0.0.2")), 0);
    EXPECT_NE(BlackListingIPTable().Match(address("10.0.0.3")), 0);
    FilterFields fields([](FilterFields::Text) { return std::string("hello"); });
    std::string result;
    EXPECT_NE(FilterWhiteListingTable().Search(fields, result), 0);
    EXPECT_NE(FilterBlackListingTable().Search(fields, result), 0);
    EXPECT_EQ(RblListingTable().GetURILists().size(), 2u);
}
