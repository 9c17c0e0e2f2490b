// The page listings the grey-listing and quarantine pages share: page size,
// paging, the search filters and the date limit.

#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testsupport::QueryRows;
using testsupport::RowTemplate;
using testsupport::SplitRows;
using testsupport::TestDatabase;

namespace {

struct StoredRow {
    std::string from = "sender@example.com";
    std::string to = "<user@example.org>";
    std::string subject = "Hello";
};

std::string RawMail(const StoredRow& row)
{
    return "From: " + row.from + "\r\nTo: " + row.to + "\r\nSubject: " + row.subject + "\r\n\r\nBody text.\r\n";
}

struct GreyListing {
    using Table = GrayListingTable;
    static constexpr const char* kName = "gray_listing";
    static constexpr const char* kId = "gray_id";

    static void Insert(const StoredRow& row, int n)
    {
        ZarnDatabase().Execute(
            "insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body) values (" +
            SqlLite::Quote("key " + std::to_string(n)) + ", " + SqlLite::Quote(row.from) + ", " +
            SqlLite::Quote(row.to) + ", " + SqlLite::Quote(row.subject) + ", " + SqlLite::Quote(RawMail(row)) + ");");
    }
};

struct Quarantine {
    using Table = QuarantinedTable;
    static constexpr const char* kName = "quarantined";
    static constexpr const char* kId = "quarantined_id";

    static void Insert(const StoredRow& row, int /*n*/)
    {
        ZarnDatabase().Execute("insert into quarantined (email_from, email_to, email_subject, email_body, "
                               "quarantined_by_id) values (" +
                               SqlLite::Quote(row.from) + ", " + SqlLite::Quote(row.to) + ", " +
                               SqlLite::Quote(row.subject) + ", " + SqlLite::Quote(RawMail(row)) + ", 3);");
    }
};

template <class Store>
class MailListingTest : public testing::Test {
protected:
    using Table = typename Store::Table;

    // Stores the rows in order; the last is the newest. Answers their ids.
    std::vector<int> StoreRows(const std::vector<StoredRow>& rows)
    {
        std::vector<int> ids;
        for (const StoredRow& row : rows) {
            Store::Insert(row, ++m_stored);
            ids.push_back(std::stoi(
                QueryRows(std::string("select max(") + Store::kId + ") from " + Store::kName).front()));
        }
        return ids;
    }

    std::vector<int> StoreCount(int count)
    {
        std::vector<StoredRow> rows(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            rows[static_cast<size_t>(i)].subject = "mail " + std::to_string(i);
        }
        return StoreRows(rows);
    }

    // The ids of the listed rows (from their links), in listed order.
    static std::vector<int> Ids(const std::string& rendered)
    {
        std::vector<int> ids;
        for (const auto& row : SplitRows(rendered)) {
            ids.push_back(ZarnDatabase::DecodeId(row[0]).value_or(-1));
        }
        return ids;
    }

    static std::vector<int> Search(const std::string& from, const std::string& to, const std::string& subject,
                                   int date = 0, int lines = 50, int offset = 0)
    {
        return Ids(Table(RowTemplate({"NameLink", "OffSet"})).Search(from, to, subject, date, lines, offset));
    }

    static std::vector<int> Current(int date, int lines)
    {
        return Ids(Table(RowTemplate({"NameLink", "OffSet"})).Current(date, lines));
    }

    static std::vector<int> Newest(const std::vector<int>& ids, size_t count)
    {
        return std::vector<int>(ids.rbegin(), ids.rbegin() + static_cast<long>(std::min(count, ids.size())));
    }

    TestDatabase m_database;
    int m_stored = 0;
};

using Stores = testing::Types<GreyListing, Quarantine>;
TYPED_TEST_SUITE(MailListingTest, Stores);

}  // namespace

TYPED_TEST(MailListingTest, PageSizeOutsideOneToFiveHundredIsFifty)
{
    const std::vector<int> ids = this->StoreCount(60);
    const std::pair<int, size_t> cases[] = {
        {0, 50}, {-1, 50}, {501, 50}, {500, 60}, {1, 1}, {50, 50}, {7, 7}, {INT_MAX, 50},
    };
    for (const auto& [lines, count] : cases) {
        EXPECT_THAT(this->Search("", "", "", 0, lines), ElementsAreArray(this->Newest(ids, count))) << lines;
        EXPECT_THAT(this->Current(0, lines), ElementsAreArray(this->Newest(ids, count))) << lines;
    }
}

TYPED_TEST(MailListingTest, OffsetPagesThroughTheRowsNewestFirst)
{
    const std::vector<int> ids = this->StoreCount(7);
    EXPECT_THAT(this->Search("", "", "", 0, 3, 0), ElementsAre(ids[6], ids[5], ids[4]));
    EXPECT_THAT(this->Search("", "", "", 0, 3, 3), ElementsAre(ids[3], ids[2], ids[1]));
    EXPECT_THAT(this->Search("", "", "", 0, 3, 6), ElementsAre(ids[0]));
    EXPECT_THAT(this->Search("", "", "", 0, 3, 7), ElementsAre());

    // Every row carries the page's offset, so its link returns to it.
    typename TestFixture::Table table(RowTemplate({"OffSet"}));
    EXPECT_EQ(table.Search("", "", "", 0, 2, 3), "3\n3\n");
    EXPECT_EQ(typename TestFixture::Table(RowTemplate({"OffSet"})).Current(0, 1), "0\n");
}

TYPED_TEST(MailListingTest, AnOffsetBelowZeroFailsTheSearch)
{
    this->StoreCount(3);
    for (const int bad : {-1, INT_MIN}) {
        EXPECT_EQ(typename TestFixture::Table("[$NameLink]").Search("", "", "", 0, 50, bad), " ") << bad;
    }
    EXPECT_THAT(QueryRows(std::string("select count(*) from ") + TypeParam::kName), ElementsAre("3"));
    EXPECT_THAT(this->m_database.LogLines(), Contains(HasSubstr("Table::Search - failed - ")));
}

TYPED_TEST(MailListingTest, FiltersFindSubstringsAsLikePatterns)
{
    std::vector<StoredRow> rows(5);
    rows[0] = {"alice@example.com", "<ab@example.org>", "Quarterly report"};
    rows[1] = {"bob@example.net", "<user@example.org> <cd@example.org>", "50% off today"};
    rows[2] = {"o'brien@example.com", "<user@example.org>", "It's here"};
    rows[3] = {"carol@example.com", "<ops_team@example.org>", "REPORT due"};
    rows[4] = {"dave@example.com", "<opsXteam@example.org>", "Lunch"};
    const std::vector<int> ids = this->StoreRows(rows);

    struct Case {
        const char* from;
        const char* to;
        const char* subject;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"", "", "", {ids[4], ids[3], ids[2], ids[1], ids[0]}},
        {"example.com", "", "", {ids[4], ids[3], ids[2], ids[0]}},
        {"o'brien", "", "", {ids[2]}},
        {"", "ab", "", {ids[4], ids[3], ids[2], ids[1], ids[0]}},  // 2 characters: no filter
        {"", "ab@", "", {ids[0]}},
        {"", "", "re", {ids[4], ids[3], ids[2], ids[1], ids[0]}},
        {"", "", "report", {ids[3], ids[0]}},                      // letters in either case
        {"", "", "50%", {ids[1]}},
        {"", "", "it's", {ids[2]}},
        {"", "ops_team", "", {ids[4], ids[3]}},                    // "_" matches any one character
        {"", "", "%%%", {ids[4], ids[3], ids[2], ids[1], ids[0]}},
        {"bob", "user", "off", {ids[1]}},
        {"bob", "user", "lunch", {}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(this->Search(c.from, c.to, c.subject), ElementsAreArray(c.expected))
            << "from '" << c.from << "' to '" << c.to << "' subject '" << c.subject << "'";
    }
}

TYPED_TEST(MailListingTest, DateLimitKeepsRowsBeforeLocalMidnight)
{
    const std::vector<int> ids = this->StoreCount(3);
    testsupport::AgeRow(TypeParam::kName, TypeParam::kId, ids[0], "-3 days");
    testsupport::AgeRow(TypeParam::kName, TypeParam::kId, ids[1], "-2 days");
    const std::pair<int, std::vector<int>> cases[] = {
        {0, {ids[2], ids[1], ids[0]}},
        {1, {ids[2], ids[1], ids[0]}},  // up to the end of today
        {2, {ids[1], ids[0]}},          // before today
        {4, {ids[0]}},                  // before the day before yesterday
        {10, {}},
    };
    for (const auto& [date, expected] : cases) {
        EXPECT_THAT(this->Search("", "", "", date), ElementsAreArray(expected)) << date;
        EXPECT_THAT(this->Current(date, 50), ElementsAreArray(expected)) << date;
    }
}
