#include "database/BlackListingIPTable.h"
#include "database/SQLiteException.h"
#include "database/TrustedIPTable.h"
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

constexpr const char* kRow = "<tr class=\"[$RowHighlight]\"><td>[$IP]</td><td>[$Description]</td>"
                             "<td><a href=\"?delete=[$IPLink]\">x</a></td></tr>\n";

uint32_t AddressOf(const char* dotted)
{
    in_addr parsed{};
    EXPECT_EQ(inet_aton(dotted, &parsed), 1) << dotted;
    return parsed.s_addr;
}

struct TrustedIPs {
    using Table = TrustedIPTable;
    static constexpr const char* kClass = "TrustedIPTable";
    static constexpr const char* kTable = "trusted_ip";
    static constexpr const char* kId = "trusted_ip_id";
};
struct WhiteIPs {
    using Table = WhiteListingIPTable;
    static constexpr const char* kClass = "WhiteListingIPTable";
    static constexpr const char* kTable = "white_listing_ip";
    static constexpr const char* kId = "white_ip_id";
};
struct BlackIPs {
    using Table = BlackListingIPTable;
    static constexpr const char* kClass = "BlackListingIPTable";
    static constexpr const char* kTable = "black_listing_ip";
    static constexpr const char* kId = "black_ip_id";
};

template <class List>
class IPListTableTest : public testing::Test {
protected:
    using Table = typename List::Table;

    static int IdOf(const std::string& ip)
    {
        const auto rows = QueryRows(std::string("select ") + List::kId + " from " + List::kTable +
                                    " where ip = " + SqlLite::Quote(ip));
        return rows.empty() ? 0 : std::stoi(rows.front());
    }

    TestDatabase m_database;
};

using IPLists = testing::Types<TrustedIPs, WhiteIPs, BlackIPs>;
TYPED_TEST_SUITE(IPListTableTest, IPLists);

}  // namespace

TYPED_TEST(IPListTableTest, EntriesAreMatchedAfterEachWrite)
{
    using Table = typename TestFixture::Table;
    EXPECT_EQ(Table().Match(AddressOf("10.1.2.3")), 0) << "no entries";
    Table().New("10.1.0.0/16", "office");
    Table().New("192.168.7.9", "gateway");
    EXPECT_THAT(QueryRows(std::string("select group_id from ") + TypeParam::kTable), ElementsAre("6", "6"));

    const int office = TestFixture::IdOf("10.1.0.0/16");
    EXPECT_EQ(Table().Match(AddressOf("10.1.255.255")), office);
    EXPECT_EQ(Table().Match(AddressOf("10.2.0.0")), 0);
    EXPECT_EQ(Table().Match(AddressOf("192.168.7.9")), TestFixture::IdOf("192.168.7.9"));
    EXPECT_EQ(Table().Match(AddressOf("192.168.7.10")), 0);

    // Both hold the address: the smaller text wins, whatever ids or
    // descriptions say.
    Table().New("10.0.0.0/8", "zzz wide");
    EXPECT_EQ(Table().Match(AddressOf("10.1.2.3")), TestFixture::IdOf("10.0.0.0/8"));

    Table().Delete(TestFixture::IdOf("10.0.0.0/8"));
    EXPECT_EQ(Table().Match(AddressOf("10.1.2.3")), office);
    Table().Delete(office);
    EXPECT_EQ(Table().Match(AddressOf("10.1.2.3")), 0);
}

TYPED_TEST(IPListTableTest, SearchRendersEscapedRowsInDescriptionOrder)
{
    using Table = typename TestFixture::Table;
    Table().New("10.0.0.3", "charlie");
    Table().New("10.0.0.1", "<b>alpha</b> & \"co\"");
    Table().New("10.0.0.2", "bravo's");
    const std::string id1 = std::to_string(TestFixture::IdOf("10.0.0.1"));
    const std::string id2 = std::to_string(TestFixture::IdOf("10.0.0.2"));
    const std::string id3 = std::to_string(TestFixture::IdOf("10.0.0.3"));
    EXPECT_EQ(Table(kRow).Search(),
              "<tr class=\"Gray\"><td>10.0.0.1</td><td>&lt;b&gt;alpha&lt;/b&gt; &amp; &quot;co&quot;</td>"
              "<td><a href=\"?delete=" + id1 + "\">x</a></td></tr>\n"
              "<tr class=\"\"><td>10.0.0.2</td><td>bravo&#39;s</td><td><a href=\"?delete=" + id2 +
                  "\">x</a></td></tr>\n"
              "<tr class=\"Gray\"><td>10.0.0.3</td><td>charlie</td><td><a href=\"?delete=" + id3 +
                  "\">x</a></td></tr>\n");
    EXPECT_EQ(Table(kRow).Search().find("[$"), std::string::npos);
}

TYPED_TEST(IPListTableTest, EmptyListAndFailures)
{
    using Table = typename TestFixture::Table;
    EXPECT_EQ(Table(kRow).Search(), "");

    Table().New("10.0.0.1", "one");
    Table().New("10.0.0.1", "two");
    Table().New("10.0.0.2", "one");
    EXPECT_THAT(QueryRows(std::string("select ip, description from ") + TypeParam::kTable),
                ElementsAre("10.0.0.1|one"));
    EXPECT_THAT(this->m_database.LogLines(),
                Contains(StartsWith(std::string("Error: ") + TypeParam::kClass + "::New - failed - SQLite Error: ")));
    EXPECT_EQ(Table().Match(AddressOf("10.0.0.1")), TestFixture::IdOf("10.0.0.1"));

    const int id = TestFixture::IdOf("10.0.0.1");
    const std::string hide = std::string("alter table ") + TypeParam::kTable + " rename to hidden;";
    const std::string restore = std::string("alter table hidden rename to ") + TypeParam::kTable + ";";

    Table().Execute(hide);
    EXPECT_EQ(Table(kRow).Search(), " ");
    EXPECT_THAT(this->m_database.LogLines(),
                Contains(StartsWith(std::string("Error: ") + TypeParam::kClass + "::Search - failed - ")));
    EXPECT_EQ(Table().Match(AddressOf("10.0.0.1")), id) << "no write since the last load: no statement runs";
    Table().Delete(id);
    EXPECT_EQ(Table().Match(AddressOf("10.0.0.1")), id) << "a failed write moves nothing";

    Table().Execute(restore);
    Table().New("10.0.0.9", "nine");
    const int nine = TestFixture::IdOf("10.0.0.9");
    EXPECT_EQ(Table().Match(AddressOf("10.0.0.9")), nine) << "the writer published it";
    Table().Execute(hide);
    Table().Changed();
    Table().Publish();
    EXPECT_THAT(this->m_database.LogLines(),
                Contains(StartsWith(std::string("Error: ") + TypeParam::kClass + "::Publish - failed - ")));
    EXPECT_EQ(Table().Match(AddressOf("10.0.0.9")), nine) << "the copy published before stays";
    Table().Execute(restore);
    Table().Execute(std::string("delete from ") + TypeParam::kTable + ";");
    Table().Publish();
    EXPECT_EQ(Table().Match(AddressOf("10.0.0.9")), 0) << "the failed build is tried again";
}

// Values reach the statement as literals: a description cannot end its
// literal, and an address text that is no entry never reaches one.
TYPED_TEST(IPListTableTest, TextsAreStoredAsGiven)
{
    using Table = typename TestFixture::Table;
    EXPECT_FALSE(Table().New("10.0.0.1'); delete from configure; --", "o'clock"));
    EXPECT_TRUE(Table().New("10.0.0.1", "o'clock'); delete from configure; --"));
    EXPECT_THAT(QueryRows(std::string("select ip, description from ") + TypeParam::kTable),
                ElementsAre("10.0.0.1|o'clock'); delete from configure; --"));
    EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("49"));
}

// A writer stores only a dotted quad the one reader takes: no leading
// zeros (octal to the C library), no hex or short forms, no network that
// holds nothing. The table stays as it was, byte for byte.
TYPED_TEST(IPListTableTest, OtherFormsOfAnAddressAreRefused)
{
    using Table = typename TestFixture::Table;
    ASSERT_TRUE(Table().New("10.0.0.1", "kept"));
    const std::string all = std::string("select * from ") + TypeParam::kTable + " order by 1";
    const auto before = QueryRows(all);
    for (const char* ip : {"127.020.0.9", "127.010.0.9", "01.2.3.4", "010.010.010.010", "000.0.0.0", "0x7f.0.0.1",
                           "0x7f000001", "127.1", "256.1.1.1", "1.2.3.4/33", "1.2.3.4/08", "0.0.0.0", "0.0.0.0/0",
                           "1.2.3.4 ", "", "1.2.3.4\r\n"}) {
        SCOPED_TRACE(ip);
        EXPECT_FALSE(Table().New(ip, std::string("refused ") + ip));
        EXPECT_EQ(QueryRows(all), before);
    }
    EXPECT_TRUE(Table().New("127.20.0.9", "decimal"));
    EXPECT_TRUE(Table().New("0.0.0.1/0", "everyone"));
}

// Rows stored before leading zeros were refused mean what the administrator
// typed: 127.020.0.9 is 127.20.0.9, not the octal 127.16.0.9, at the start
// and after a reload.
TYPED_TEST(IPListTableTest, AStoredLeadingZeroIsTheDecimalTyped)
{
    using Table = typename TestFixture::Table;
    Table().Execute(std::string("insert into ") + TypeParam::kTable +
                    " (group_id, ip, description) values (6, '127.020.0.9', 'typed long ago');");
    const int legacy = TestFixture::IdOf("127.020.0.9");
    Table().Create();  // as at the next start
    EXPECT_EQ(Table().Match(AddressOf("127.20.0.9")), legacy);
    EXPECT_EQ(Table().Match(AddressOf("127.16.0.9")), 0);
    Table().New("10.0.0.1", "a write reloads");
    EXPECT_EQ(Table().Match(AddressOf("127.20.0.9")), legacy);
    EXPECT_EQ(Table().Match(AddressOf("127.16.0.9")), 0);
}

// The upgrade reads rows of the old layout, where the address was the
// 32-bit value in network byte order stored as a number, back through the
// row callback.
TEST(IPListTableUpgradeTest, OldRowsBecomeDottedEntries)
{
    TestDatabase database;
    TrustedIPTable table;
    table.Execute("create table old_trusted (ip integer, description varchar);");
    // Bytes 0A 00 00 01 and 0A 00 00 C8 read as little-endian numbers.
    table.Execute("insert into old_trusted values (16777226, 'first'), (-939524086, 'second'), "
                  "('not a number', 'skipped'), (16777226, 'duplicate');");
    table.Execute("select ip, description from old_trusted order by rowid;");
    EXPECT_THAT(QueryRows("select ip, description from trusted_ip order by trusted_ip_id"),
                ElementsAre("10.0.0.1|first", "10.0.0.200|second"));
    // As Migrate does once the rows are in.
    table.Changed();
    table.Publish();
    EXPECT_EQ(TrustedIPTable().Match(AddressOf("10.0.0.200")),
              std::stoi(QueryRows("select trusted_ip_id from trusted_ip where ip = '10.0.0.200'").front()));
    EXPECT_THAT(database.LogLines(), Contains(StartsWith("Error: TrustedIPTable::doCallBack - exception - ")));
}
