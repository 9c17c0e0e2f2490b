#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/SQLiteException.h"
#include "database/WhiteListingTable.h"
#include "tests/database/TestDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

struct White {
    using Table = WhiteListingTable;
    static constexpr const char* kClass = "WhiteListingTable";
    static constexpr const char* kTable = "white_listing";
    static constexpr const char* kId = "white_id";
    static constexpr int kGroup = 7;
};
struct Black {
    using Table = BlackListingTable;
    static constexpr const char* kClass = "BlackListingTable";
    static constexpr const char* kTable = "black_listing";
    static constexpr const char* kId = "black_id";
    static constexpr int kGroup = 9;
};
struct Bypass {
    using Table = BypassTable;
    static constexpr const char* kClass = "BypassTable";
    static constexpr const char* kTable = "bypass";
    static constexpr const char* kId = "bypass_id";
    static constexpr int kGroup = 10;
};

template <class List>
class ValueListTableTest : public testing::Test {
protected:
    using Table = typename List::Table;

    static int IdOf(const std::string& value)
    {
        const auto rows = QueryRows(std::string("select ") + List::kId + " from " + List::kTable +
                                    " where value = " + SqlLite::Quote(value));
        return rows.empty() ? 0 : std::stoi(rows.front());
    }

    static void Run(const std::string& sql) { Table().Execute(sql); }

    // Rows written behind the class's back, as another group would.
    // A row written past the class, as another program's: the list takes
    // it at the next look.
    static int InsertForeign(const std::string& value, int group)
    {
        Run(std::string("insert into ") + List::kTable + " (group_id, value) values(" + std::to_string(group) + ", " +
            SqlLite::Quote(value) + ");");
        Table().Changed();
        Table().Publish();
        return IdOf(value);
    }

    // A reload from now on fails until Restore.
    static void HideTable() { Run(std::string("alter table ") + List::kTable + " rename to hidden;"); }
    static void Restore() { Run(std::string("alter table hidden rename to ") + List::kTable + ";"); }

    TestDatabase m_database;
};

using Lists = testing::Types<White, Black, Bypass>;
TYPED_TEST_SUITE(ValueListTableTest, Lists);

}  // namespace

TYPED_TEST(ValueListTableTest, WritesAreSeenByTheNextLookup)
{
    using Table = typename TestFixture::Table;
    Table table;
    table.New("spammer@bad.example");
    const int id = TestFixture::IdOf("spammer@bad.example");
    ASSERT_GT(id, 0);
    EXPECT_THAT(QueryRows(std::string("select group_id from ") + TypeParam::kTable +
                          " where value = 'spammer@bad.example'"),
                ElementsAre(std::to_string(TypeParam::kGroup)));
    EXPECT_EQ(Table().Search("From: <spammer@bad.example>"), id);
    EXPECT_EQ(Table().Search("spammer@bad.exampl"), 0);

    Table().Update("*@bad.example", id);
    EXPECT_EQ(Table().Search("spammer@bad.example"), 0);
    EXPECT_EQ(Table().SearchWildcard("spammer@bad.example"), id);
    EXPECT_EQ(Table().Search("a *@bad.example b"), id);

    Table().Delete(id);
    EXPECT_EQ(Table().SearchWildcard("spammer@bad.example"), 0);
    EXPECT_EQ(TestFixture::IdOf("*@bad.example"), 0);
}

TYPED_TEST(ValueListTableTest, LookupsTakeTheFirstValueInByteOrder)
{
    using Table = typename TestFixture::Table;
    Table table;
    for (const char* value : {"bc", "abcd", "Zed@y.org", "*@x.org"}) {
        table.New(value);
    }
    EXPECT_EQ(Table().Search("xabcdx"), TestFixture::IdOf("abcd"));
    EXPECT_EQ(Table().Search("xbcx"), TestFixture::IdOf("bc"));
    EXPECT_EQ(Table().SearchWildcard("me@x.org"), TestFixture::IdOf("*@x.org"));

    const auto list = Table().List();
    std::vector<std::string> values;
    for (const auto& [value, id] : list) {
        values.push_back(value);
        EXPECT_EQ(id, TestFixture::IdOf(value));
    }
    std::vector<std::string> expected = {"*@x.org", "abcd", "bc", "zed@y.org"};
    if (std::string(TypeParam::kTable) == "white_listing") {
        expected.insert(expected.begin(), "*@example.invalid");  // the seeded row
    }
    EXPECT_EQ(values, expected);
}

TYPED_TEST(ValueListTableTest, ValuesReachTheTableAsTheyAre)
{
    using Table = typename TestFixture::Table;
    const std::string values[] = {"o'brien@example.org", "x'); delete from configure; --", "100% %s %n", ""};
    for (const std::string& value : values) {
        Table().New(value);
        EXPECT_GT(TestFixture::IdOf(value), 0) << value;
    }
    EXPECT_EQ(Table().Search("mail from o'brien@example.org"), TestFixture::IdOf(""))
        << "a listed empty value occurs in every text, and sorts first";
    Table().Delete(TestFixture::IdOf(""));
    EXPECT_EQ(Table().Search("mail from o'brien@example.org"), TestFixture::IdOf("o'brien@example.org"));
    EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("49"));
}

// A row seeded under another group is the list's row like any other: its
// id changes and removes it. An id of no row is no success.
TYPED_TEST(ValueListTableTest, RowsOfAnotherGroupAreFoundAndChangedByTheirId)
{
    using Table = typename TestFixture::Table;
    const int foreign = TestFixture::InsertForeign("*@vendor.invalid", 5);
    Table().New("own@example.org");
    EXPECT_EQ(Table().SearchWildcard("support@vendor.invalid"), foreign);

    EXPECT_TRUE(Table().Update("*@changed.invalid", foreign));
    EXPECT_EQ(TestFixture::IdOf("*@changed.invalid"), foreign);
    EXPECT_EQ(Table().SearchWildcard("support@vendor.invalid"), 0);
    EXPECT_EQ(Table().SearchWildcard("support@changed.invalid"), foreign);
    EXPECT_TRUE(Table().Delete(foreign));
    EXPECT_EQ(Table().SearchWildcard("support@changed.invalid"), 0);
    EXPECT_FALSE(Table().Delete(foreign));
    EXPECT_FALSE(Table().Update("*@again.invalid", foreign));
    EXPECT_EQ(TestFixture::IdOf("*@again.invalid"), 0);
}

// Every writer stores the one form of a list value, the form the mail side
// looks addresses up in (lower case, the trailing dot of its domain
// removed), and rows stored in another form (by an older program, or by
// hand) are found in it once loaded.
TYPED_TEST(ValueListTableTest, ValuesMeetInTheFormTheMailSideLooksUp)
{
    using Table = typename TestFixture::Table;
    EXPECT_TRUE(Table().New("*@Page.Test."));
    EXPECT_EQ(TestFixture::IdOf("*@page.test"), Table().SearchWildcard("u@page.test"));
    EXPECT_GT(TestFixture::IdOf("*@page.test"), 0);
    EXPECT_TRUE(Table().New("Imp@Imp.Example."));
    EXPECT_GT(TestFixture::IdOf("imp@imp.example"), 0);
    const int byHand = TestFixture::InsertForeign("Mixed@Old.Example.", 5);
    const int older = TestFixture::InsertForeign("Evil2@caps2.example", 5);
    Table().Create();  // as at the next start
    EXPECT_EQ(Table().SearchWildcard("mixed@old.example"), byHand);
    EXPECT_EQ(Table().Search("from mixed@old.example"), byHand);
    EXPECT_EQ(Table().SearchWildcard("evil2@caps2.example"), older);
    EXPECT_TRUE(Table().Update("X@Other.Example.", byHand));
    EXPECT_EQ(TestFixture::IdOf("x@other.example"), byHand);
}

// A value whose domain has an empty label is no address the gateway reads:
// New and Update refuse it, and the table stays as it was, byte for byte.
TYPED_TEST(ValueListTableTest, ValuesWithAnEmptyDomainLabelAreRefused)
{
    using Table = typename TestFixture::Table;
    Table().New("kept@example.org");
    const int kept = TestFixture::IdOf("kept@example.org");
    const std::string all = std::string("select * from ") + TypeParam::kTable + " order by 1";
    const auto before = QueryRows(all);
    for (const char* value : {"x@b..", "x@B..", "x@a..b", "*@b..", "b..", "a..b"}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(Table().New(value));
        EXPECT_FALSE(Table().Update(value, kept));
        EXPECT_EQ(QueryRows(all), before);
    }
    EXPECT_EQ(Table().Search("kept@example.org"), kept);
}

// A page's save or delete carries the value it showed: it acts only while
// the row still holds that value, so an entry another writer changed or
// removed since is neither overwritten nor deleted.
TYPED_TEST(ValueListTableTest, ASaveOrDeleteActsOnlyWhileTheRowHoldsTheShownValue)
{
    using Table = typename TestFixture::Table;
    enum class Act { kUpdate, kDelete };
    struct Case {
        const char* name;
        Act act;
        const char* otherWriter;  // SQL run on the row (?) after it was shown; "" for none
        bool acted;
        std::vector<std::string> rowAfter;  // the row's value, none when removed
    };
    const Case cases[] = {
        {"a save of the shown value", Act::kUpdate, "", true, {"new@example.org"}},
        {"a save after another writer's change", Act::kUpdate, "update %s set value = 'other@example.org'", false,
         {"other@example.org"}},
        {"a save after another writer's delete", Act::kUpdate, "delete from %s", false, {}},
        {"a delete of the shown value", Act::kDelete, "", true, {}},
        {"a delete after another writer's change", Act::kDelete, "update %s set value = 'other@example.org'", false,
         {"other@example.org"}},
        {"a delete after another writer's delete", Act::kDelete, "delete from %s", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFixture::Run(std::string("delete from ") + TypeParam::kTable + " where value like '%@example.org';");
        ASSERT_TRUE(Table().New("shown@example.org"));
        const int id = TestFixture::IdOf("shown@example.org");
        const std::string row = std::string(" where ") + TypeParam::kId + " = " + std::to_string(id) + ";";
        if (*c.otherWriter != '\0') {
            std::string sql = c.otherWriter;
            sql.replace(sql.find("%s"), 2, TypeParam::kTable);
            TestFixture::Run(sql + row);
        }

        const bool acted = c.act == Act::kUpdate ? Table().Update("new@example.org", id, "shown@example.org")
                                                 : Table().Delete(id, "shown@example.org");

        EXPECT_EQ(acted, c.acted);
        EXPECT_EQ(QueryRows(std::string("select value from ") + TypeParam::kTable + row), c.rowAfter);
    }
}

TYPED_TEST(ValueListTableTest, FailedWriteIsLoggedAndMovesNothing)
{
    using Table = typename TestFixture::Table;
    Table().New("dup@example.org");
    const int id = TestFixture::IdOf("dup@example.org");
    EXPECT_EQ(Table().Search("dup@example.org"), id);

    Table().New("dup@example.org");
    EXPECT_THAT(this->m_database.LogLines(),
                Contains(std::string("Error: ") + TypeParam::kClass +
                         "::New - failed - SQLite Error: sqlite3_exec returned error code: 19 error message: "
                         "UNIQUE constraint failed: " + TypeParam::kTable + ".value"));
    // The count did not move, so the lookup runs no statement on the
    // (now missing) table.
    TestFixture::HideTable();
    EXPECT_EQ(Table().Search("dup@example.org"), id);
    TestFixture::Restore();
}

// A lookup never reads the file. A build that fails is logged, keeps the
// copy published before, and is tried again by the next Publish.
TYPED_TEST(ValueListTableTest, FailedBuildKeepsThePublishedCopyAndIsRetried)
{
    using Table = typename TestFixture::Table;
    Table().New("a@example.org");
    const int id = TestFixture::IdOf("a@example.org");
    const size_t listed = Table().List().size();
    TestFixture::HideTable();
    EXPECT_EQ(Table().Search("a@example.org"), id) << "no statement runs for a lookup";
    Table().Changed();
    Table().Publish();
    EXPECT_THAT(this->m_database.LogLines(),
                Contains(StartsWith(std::string("Error: ") + TypeParam::kClass + "::Publish - failed - ")));
    EXPECT_EQ(Table().Search("a@example.org"), id) << "the copy published before stays";
    EXPECT_EQ(Table().List().size(), listed);
    TestFixture::Restore();
    TestFixture::Run(std::string("delete from ") + TypeParam::kTable + ";");
    Table().Publish();
    EXPECT_EQ(Table().Search("a@example.org"), 0) << "the failed build is tried again";
}

TEST(BlackListingTableTest, DeleteByValueTakesOnlyItsGroup)
{
    TestDatabase database;
    BlackListingTable().New("spam@example.org");
    BlackListingTable().Execute("insert into black_listing (group_id, value) values(5, 'seed@example.org');");
    BlackListingTable().Delete(std::string("spam@example.org"));
    BlackListingTable().Delete(std::string("seed@example.org"));
    BlackListingTable().Delete(std::string("not listed"));
    EXPECT_THAT(QueryRows("select value from black_listing"), ElementsAre("seed@example.org"));
    EXPECT_EQ(BlackListingTable().Search("spam@example.org"), 0);
}

TEST(WhiteListingTableTest, SeededVendorRowIsListedAndCanBeRemoved)
{
    TestDatabase database;
    const auto rows = QueryRows("select white_id, group_id from white_listing where value = '*@example.invalid'");
    ASSERT_EQ(rows.size(), 1u);
    const int seeded = std::stoi(rows.front());
    EXPECT_EQ(rows.front(), std::to_string(seeded) + "|5");
    EXPECT_EQ(WhiteListingTable().SearchWildcard("postmaster@example.invalid"), seeded);
    EXPECT_TRUE(WhiteListingTable().Delete(seeded));
    EXPECT_EQ(WhiteListingTable().SearchWildcard("postmaster@example.invalid"), 0);
}

// No bound drops stored entries: the oldest of a long list are found as
// the newest are, at start-up and after a reload.
TEST(WhiteListingTableTest, EveryEntryOfALongListIsFound)
{
    TestDatabase database;
    WhiteListingTable table;
    table.Execute("delete from white_listing;");
    table.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000) "
                  "insert into white_listing (white_id, group_id, value) "
                  "select i, 7, 'user' || i || '@example.org' from n;");
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "reloaded" : "loaded at start");
        if (reload) {
            table.Delete(0);  // a write that moves the count
        } else {
            WhiteListingTable().Create();
        }
        EXPECT_EQ(WhiteListingTable().List().size(), 20000u);
        EXPECT_EQ(WhiteListingTable().SearchWildcard("user1@example.org"), 1);
        EXPECT_EQ(WhiteListingTable().SearchWildcard("user20000@example.org"), 20000);
    }
}
