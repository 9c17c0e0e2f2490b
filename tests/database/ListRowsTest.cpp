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
    fromB.from = ListRows::Place("b");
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
        range.before = ListRows::Place(c.before);
        std::vector<std::string> keys;
        const ListRows::Page page =
            ListRows(kBlack).Read(range, 2, [&](const ListRows::Row& row) { keys.push_back(row.at(1)); });
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(page.earlier, c.earlier);
        EXPECT_EQ(page.next, std::optional<ListRows::Place>(ListRows::Place(c.before)));
        EXPECT_EQ(page.first,
                  keys.empty() ? std::nullopt : std::optional<ListRows::Place>(ListRows::Place(keys.front())));
    }

    // Forwards, a page knows whether rows come before it.
    ListRows::Range from;
    from.from = ListRows::Place("a3@x.org");
    const ListRows::Page page = ListRows(kBlack).Read(from, 2, [](const ListRows::Row&) {});
    EXPECT_TRUE(page.earlier);
    EXPECT_EQ(page.next, std::optional<ListRows::Place>(ListRows::Place("a5@x.org")));
    EXPECT_FALSE(ListRows(kBlack).Read({}, 2, [](const ListRows::Row&) {}).earlier);
}

// Rows another program wrote without a key (NULL) show as empty and come
// first, with the one of the empty text, in id order: pages forwards and
// backwards meet each of them once, however many share that empty key, and
// a part past the end still knows what comes before it.
TEST_F(ListRowsTest, RowsWithoutAKeyArePagedOnceEachBothWays)
{
    const ListRows::Shape trusted{"trusted_ip", "trusted_ip_id", "description", "ip", "description", "ip"};
    std::string sql;
    for (int i = 1; i <= 7; ++i) {
        sql += "insert into trusted_ip (group_id, ip) values (6, '10.77.0." + std::to_string(i) + "'); ";
    }
    sql += "insert into trusted_ip (group_id, ip, description) values (6, '10.77.1.1', ''), (6, '10.77.1.2', 'b'), "
           "(6, '10.77.1.3', 'a'), (6, '10.77.0.8', NULL);";
    ZarnDatabase().Execute(sql);
    const std::vector<std::string> order = {"10.77.0.1", "10.77.0.2", "10.77.0.3", "10.77.0.4", "10.77.0.5",
                                            "10.77.0.6", "10.77.0.7", "10.77.0.8", "10.77.1.1", "10.77.1.3",
                                            "10.77.1.2"};
    for (const size_t limit : {1, 2, 3, 5, 11}) {
        SCOPED_TRACE(limit);
        std::vector<std::string> forwards;
        std::vector<std::string> lastPage;
        std::optional<ListRows::Place> lastFirst;
        ListRows::Range range;
        for (size_t pages = 0; pages < 20; ++pages) {
            lastPage.clear();
            const ListRows::Page page = ListRows(trusted).Read(
                range, limit, [&](const ListRows::Row& row) { lastPage.push_back(row.at(2)); });
            forwards.insert(forwards.end(), lastPage.begin(), lastPage.end());
            lastFirst = page.first;
            if (!page.next) {
                break;
            }
            range.from = page.next;
        }
        EXPECT_EQ(forwards, order);

        // Back from the last page, each page the one before the first row
        // shown, to the first.
        std::vector<std::string> backwards = lastPage;
        ListRows::Range back;
        back.before = lastFirst;
        for (size_t pages = 0; pages < 20 && back.before; ++pages) {
            std::vector<std::string> shown;
            const ListRows::Page page =
                ListRows(trusted).Read(back, limit, [&](const ListRows::Row& row) { shown.push_back(row.at(2)); });
            backwards.insert(backwards.begin(), shown.begin(), shown.end());
            back.before = page.earlier ? page.first : std::nullopt;
        }
        EXPECT_EQ(backwards, order);
    }

    // Past the end: nothing shown, rows before it.
    ListRows::Range past;
    past.from = ListRows::Place("zzz");
    const ListRows::Page page = ListRows(trusted).Read(past, 3, [](const ListRows::Row&) {});
    EXPECT_EQ(page.shown, 0u);
    EXPECT_TRUE(page.earlier);
}

// A search finds letters in any case, those outside ASCII too.
TEST_F(ListRowsTest, ASearchFoldsTheCaseOfEveryLetter)
{
    List({"\xc3\x9c" "ber@x.org", "stra\xc3\x9f" "e@x.org", "plain@x.org"});
    const struct {
        const char* search;
        std::vector<std::string> found;
    } cases[] = {
        {"\xc3\xbc" "ber", {"\xc3\x9c" "ber@x.org"}},
        {"\xc3\x9c" "BER", {"\xc3\x9c" "ber@x.org"}},
        {"STRASSE", {"stra\xc3\x9f" "e@x.org"}},
        {"PLAIN", {"plain@x.org"}},
        {"\xc3\xa9", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        ListRows::Range range;
        range.search = c.search;
        std::vector<std::string> found;
        ListRows(kBlack).Read(range, 10, [&](const ListRows::Row& row) { found.push_back(row.at(1)); });
        EXPECT_EQ(found, c.found);
    }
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
    fromSecond.from = ListRows::Place("2");
    std::vector<std::string> descriptions;
    filters.Read(fromSecond, 5, [&](const ListRows::Row& row) { descriptions.push_back(row.at(2)); });
    EXPECT_THAT(descriptions, ElementsAre("second"));
}

}  // namespace
