// The bounded reads the list pages draw from: pages in key order forwards
// and backwards, narrowed to an initial byte or to a text, that meet every
// row exactly once; the count under each initial byte; a row by its id or
// key; another row holding a text.

#include "database/ListRows.h"
#include "database/ZarnDatabase.h"
#include "tests/database/TestDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::Pair;

const ListRows::Shape kBlack{"black_listing", "black_id", "value", "", "value"};
const ListRows::Shape kFilters{"filter_white_listing", "filter_white_id", "filter_white_id",
                               "description, value", "description", "value"};

class ListRowsTest : public testing::Test {
protected:
    // The black list holds these values, in this order of insertion.
    static void List(const std::vector<std::string>& values)
    {
        std::string sql;
        for (const std::string& value : values) {
            sql += "insert into black_listing (group_id, value) values (9, " + SqlLite::Quote(value) + "); ";
        }
        ZarnDatabase().Execute(sql);
    }

    // The keys of the rows of a range read a page at a time, following
    // each page's next key, and how many pages it took.
    static std::vector<std::string> Walk(const ListRows::Shape& shape, ListRows::Range range, size_t limit,
                                         size_t& pages)
    {
        std::vector<std::string> keys;
        pages = 0;
        while (true) {
            ++pages;
            const ListRows::Page page =
                ListRows(shape).Read(range, limit, [&](const ListRows::Row& row) { keys.push_back(row.at(1)); });
            if (!page.next || pages > 100) {
                return keys;
            }
            range.from = page.next;
        }
    }

    testsupport::TestDatabase m_database;
};

TEST_F(ListRowsTest, PagesMeetEveryRowOnceInByteOrder)
{
    List({"b2@x.org", "a1@x.org", "B0@x.org", "c3@x.org", "a2@x.org", "\xc3\xa9t\xc3\xa9@x.org", "a3@x.org"});
    struct Case {
        const char* name;
        ListRows::Range range;
        size_t limit;
        std::vector<std::string> keys;
        size_t pages;
    };
    ListRows::Range underA;
    underA.initial = 'a';
    ListRows::Range holding;
    holding.search = "2@X";
    ListRows::Range fromB;
    fromB.from = "b";
    const Case cases[] = {
        {"all, two a page", {}, 2,
         {"B0@x.org", "a1@x.org", "a2@x.org", "a3@x.org", "b2@x.org", "c3@x.org", "\xc3\xa9t\xc3\xa9@x.org"}, 4},
        {"all in one page", {}, 7,
         {"B0@x.org", "a1@x.org", "a2@x.org", "a3@x.org", "b2@x.org", "c3@x.org", "\xc3\xa9t\xc3\xa9@x.org"}, 1},
        {"one initial", underA, 2, {"a1@x.org", "a2@x.org", "a3@x.org"}, 2},
        {"a text in any case", holding, 2, {"a2@x.org", "b2@x.org"}, 1},
        {"from a key that is no row", fromB, 10, {"b2@x.org", "c3@x.org", "\xc3\xa9t\xc3\xa9@x.org"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t pages = 0;
        EXPECT_EQ(Walk(kBlack, c.range, c.limit, pages), c.keys);
        EXPECT_EQ(pages, c.pages);
    }
}

TEST_F(ListRowsTest, APageBeforeAKeyIsTheOneThatEndsJustBeforeIt)
{
    List({"a1@x.org", "a2@x.org", "a3@x.org", "a4@x.org", "a5@x.org"});
    struct Case {
        const char* before;
        std::vector<std::string> keys;
        bool earlier;
    };
    const Case cases[] = {
        {"a5@x.org", {"a3@x.org", "a4@x.org"}, true},
        {"a3@x.org", {"a1@x.org", "a2@x.org"}, false},
        {"a2@x.org", {"a1@x.org"}, false},
        {"a1@x.org", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ListRows::Range range;
        range.before = c.before;
        std::vector<std::string> keys;
        const ListRows::Page page =
            ListRows(kBlack).Read(range, 2, [&](const ListRows::Row& row) { keys.push_back(row.at(1)); });
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(page.earlier, c.earlier);
        EXPECT_EQ(page.next, std::optional<std::string>(c.before));
        EXPECT_EQ(page.first, keys.empty() ? std::nullopt : std::optional<std::string>(keys.front()));
    }

    // Forwards, a page knows whether rows come before it.
    ListRows::Range from;
    from.from = "a3@x.org";
    const ListRows::Page page = ListRows(kBlack).Read(from, 2, [](const ListRows::Row&) {});
    EXPECT_TRUE(page.earlier);
    EXPECT_EQ(page.next, std::optional<std::string>("a5@x.org"));
    EXPECT_FALSE(ListRows(kBlack).Read({}, 2, [](const ListRows::Row&) {}).earlier);
}

TEST_F(ListRowsTest, InitialsCountTheirRowsByFirstByte)
{
    List({"b2@x.org", "a1@x.org", "B0@x.org", "a2@x.org", "\xc3\xa9t\xc3\xa9@x.org", "\xc3\xbc@x.org"});
    EXPECT_THAT(ListRows(kBlack).Initials(),
                ElementsAre(Pair('B', 1), Pair('a', 2), Pair('b', 1), Pair(static_cast<unsigned char>(0xc3), 2)));
    EXPECT_EQ(ListRows(kBlack).Count(), 6);
}

// A value holding a quote reads and narrows as any other; a key of the
// wrong kind names no row.
TEST_F(ListRowsTest, RowsAreFoundByIdKeyAndValue)
{
    List({"o'neil@x.org", "plain@x.org"});
    ListRows rows(kBlack);
    const std::optional<ListRows::Row> quoted = rows.ByKey("o'neil@x.org");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(rows.ById(std::stoi(quoted->at(0))), quoted);
    EXPECT_FALSE(rows.ById(0));
    EXPECT_FALSE(rows.ByKey("nobody@x.org"));
    ListRows::Range search;
    search.search = "'";
    std::vector<std::string> keys;
    rows.Read(search, 10, [&](const ListRows::Row& row) { keys.push_back(row.at(1)); });
    EXPECT_THAT(keys, ElementsAre("o'neil@x.org"));

    ZarnDatabase().Execute(
        "insert into filter_white_listing (email_header_type_id, search_type_id, description, value) values "
        "(1, 1, 'first', 'one'), (1, 1, 'second', 'two');");
    ListRows filters(kFilters);
    const std::optional<ListRows::Row> first = filters.ByKey("1");
    ASSERT_TRUE(first);
    EXPECT_THAT(*first, ElementsAre("1", "1", "first", "one"));
    EXPECT_FALSE(filters.ByKey("first"));
    EXPECT_EQ(filters.OtherHolding("value", "two", 1), std::optional<int>(2));
    EXPECT_FALSE(filters.OtherHolding("value", "two", 2));
    EXPECT_FALSE(filters.OtherHolding("description", "third", 0));
    ListRows::Range fromSecond;
    fromSecond.from = "2";
    std::vector<std::string> descriptions;
    filters.Read(fromSecond, 5, [&](const ListRows::Row& row) { descriptions.push_back(row.at(2)); });
    EXPECT_THAT(descriptions, ElementsAre("second"));
}

}  // namespace
