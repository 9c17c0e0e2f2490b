#include "database/DatabaseSchema.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/SQLiteException.h"
#include "framework/Pointer.h"
#include "mail/Email.h"
#include "tests/database/TestDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using Text = FilterFields::Text;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

constexpr int kFieldFrom = static_cast<int>(FilterField::kFrom);
constexpr int kFieldTo = static_cast<int>(FilterField::kTo);
constexpr int kFieldSubject = static_cast<int>(FilterField::kSubject);
constexpr int kFieldBody = static_cast<int>(FilterField::kBody);
constexpr int kTextSearch = static_cast<int>(FilterSearch::kText);
constexpr int kRegexSearch = static_cast<int>(FilterSearch::kRegularExpression);

FilterFields Mail(std::map<Text, std::string> texts = {})
{
    return FilterFields([texts](Text text) {
        const auto found = texts.find(text);
        return found != texts.end() ? found->second : std::string();
    });
}

struct BlackFilters {
    using Table = FilterBlackListingTable;
    static constexpr const char* kClass = "FilterBlackListingTable";
    static constexpr const char* kTable = "filter_black_listing";
    static constexpr const char* kId = "filter_black_id";
};
struct WhiteFilters {
    using Table = FilterWhiteListingTable;
    static constexpr const char* kClass = "FilterWhiteListingTable";
    static constexpr const char* kTable = "filter_white_listing";
    static constexpr const char* kId = "filter_white_id";
};

template <class Kind>
class CustomFilterTableTest : public testing::Test {
protected:
    using Table = typename Kind::Table;

    static int IdOf(const std::string& description)
    {
        const auto rows = QueryRows(std::string("select ") + Kind::kId + " from " + Kind::kTable +
                                    " where description = " + SqlLite::Quote(description));
        return rows.empty() ? 0 : std::stoi(rows.front());
    }

    static int Search(FilterFields fields, std::string& result) { return Table().Search(fields, result); }

    TestDatabase m_database;
};

using Kinds = testing::Types<BlackFilters, WhiteFilters>;
TYPED_TEST_SUITE(CustomFilterTableTest, Kinds);

}  // namespace

TYPED_TEST(CustomFilterTableTest, FirstMatchingRuleInIdOrderWins)
{
    using Table = typename TestFixture::Table;
    Table().New(kFieldBody, kTextSearch, "later", "pills");
    Table().New(kFieldSubject, kTextSearch, "first", "Offer");
    Table().New(kFieldBody, kTextSearch, "also matches", "cheap");

    std::string result = "untouched";
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kBody, "cheap pills"}}), result), TestFixture::IdOf("later"));
    EXPECT_EQ(result, "later");
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kBody, "cheap"}, {Text::kSubject, "Offer"}}), result),
              TestFixture::IdOf("first"));
    EXPECT_EQ(result, "first");

    result = "untouched";
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kBody, "nothing here"}}), result), 0);
    EXPECT_EQ(result, "untouched");
}

TYPED_TEST(CustomFilterTableTest, WritesAreSeenByTheNextSearch)
{
    using Table = typename TestFixture::Table;
    std::string result;
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kTo, "<sales@example.org>"}}), result), 0) << "no rules";

    Table().New(kFieldTo, kTextSearch, "sales", "<sales@");
    const int id = TestFixture::IdOf("sales");
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kTo, "<sales@example.org>"}}), result), id);
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kTo, "<SALES@example.org>"}}), result), 0);

    Table().Update(kFieldFrom, kRegexSearch, "renamed", "^boss@", id);
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kTo, "<sales@example.org>"}}), result), 0);
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kHeaderFrom, "boss@example.org"}}), result), id);
    EXPECT_EQ(result, "renamed");

    const auto rules = Table().List();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->GetId(), id);
    EXPECT_EQ(rules[0]->GetEmailHeaderTypeName(), "E-mail From field");
    EXPECT_EQ(rules[0]->GetSearchTypeName(), "Regular Expression");
    EXPECT_EQ(rules[0]->GetValue(), "^boss@");

    Table().Delete(id);
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kHeaderFrom, "boss@example.org"}}), result), 0);
    EXPECT_TRUE(Table().List().empty());
    EXPECT_EQ(rules[0]->GetDescription(), "renamed") << "a listed record outlives the reload";
}

TYPED_TEST(CustomFilterTableTest, TextsAndTypeIdsAreStoredAsGiven)
{
    using Table = typename TestFixture::Table;
    Table().New(9, 3, "it's \"mine\"", "line one\r\n'); delete from configure; --");
    EXPECT_THAT(QueryRows(std::string("select email_header_type_id, search_type_id, description, value from ") +
                          TypeParam::kTable),
                ElementsAre("9|3|it's \"mine\"|line one\r\n'); delete from configure; --"));
    EXPECT_THAT(QueryRows("select count(*) from configure"), ElementsAre("49"));
    std::string result;
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kBody, "anything"}}), result), 0) << "search type 3 never matches";
    EXPECT_EQ(Table().List().at(0)->GetEmailHeaderTypeName(), "");
}

TYPED_TEST(CustomFilterTableTest, DuplicateDescriptionOrValueIsRefused)
{
    using Table = typename TestFixture::Table;
    Table().New(kFieldBody, kTextSearch, "rule", "value");
    Table().New(kFieldBody, kTextSearch, "rule", "other value");
    Table().New(kFieldBody, kTextSearch, "other rule", "value");
    EXPECT_EQ(Table().List().size(), 1u);
    EXPECT_THAT(this->m_database.LogLines(),
                Contains(StartsWith(std::string("Error: ") + TypeParam::kClass +
                                    "::New - failed - SQLite Error: sqlite3_exec returned error code: 19")));
}

TYPED_TEST(CustomFilterTableTest, PatternThatDoesNotCompileIsReportedAndNeverMatches)
{
    using Table = typename TestFixture::Table;
    EXPECT_EQ(Table::CheckValue(kRegexSearch, "^fine$\r\n[a-z]+"), "");
    EXPECT_EQ(Table::CheckValue(kTextSearch, "(not a pattern"), "") << "a text rule is never compiled";
    EXPECT_THAT(Table::CheckValue(kRegexSearch, "fine\r\n(unclosed"), StartsWith("line 2: "));

    Table().New(kFieldBody, kRegexSearch, "broken", "(unclosed");
    EXPECT_GT(TestFixture::IdOf("broken"), 0) << "the rule is saved";
    EXPECT_THAT(this->m_database.LogLines(),
                Contains(AllOf(StartsWith(std::string("Warning: ") + TypeParam::kClass + "::New - regular expression "
                                                                                          "does not compile"),
                               HasSubstr("line 1: "))));
    std::string result;
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kBody, "(unclosed"}}), result), 0);
}

TYPED_TEST(CustomFilterTableTest, MatchesAreLoggedAtDebug)
{
    using Table = typename TestFixture::Table;
    Table().New(kFieldBody, kTextSearch, "text rule", "abc");
    Table().New(kFieldSubject, kRegexSearch, "pattern rule", "^Re: [0-9]+$");
    std::string result;
    (void)TestFixture::Search(Mail({{Text::kBody, "xabcx"}}), result);
    (void)TestFixture::Search(Mail({{Text::kSubject, "Re: 42"}}), result);
    const auto lines = this->m_database.LogLines();
    EXPECT_THAT(lines, Contains(std::string("Debug: ") + TypeParam::kClass + "::Search - text match - text rule::abc"));
    EXPECT_THAT(lines, Contains(std::string("Debug: ") + TypeParam::kClass +
                                "::Search - regular expression match - pattern rule::^Re: [0-9]+$"));
}

// A lookup never reads the file. A build that fails is logged, keeps the
// rules published before, and is tried again by the next Publish.
TYPED_TEST(CustomFilterTableTest, FailedBuildKeepsThePublishedRulesAndIsRetried)
{
    using Table = typename TestFixture::Table;
    Table().New(kFieldBody, kTextSearch, "rule", "abc");
    const int id = TestFixture::IdOf("rule");
    Table().Execute(std::string("alter table ") + TypeParam::kTable + " rename to hidden;");
    std::string result;
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kBody, "abc"}}), result), id) << "no statement runs for a lookup";
    Table().Changed();
    Table().Publish();
    EXPECT_THAT(this->m_database.LogLines(),
                Contains(StartsWith(std::string("Error: ") + TypeParam::kClass + "::Publish - failed - ")));
    EXPECT_EQ(Table().List().size(), 1u) << "the rules published before stay";
    Table().Execute(std::string("alter table hidden rename to ") + TypeParam::kTable + ";");
    Table().Execute(std::string("delete from ") + TypeParam::kTable + ";");
    Table().Publish();
    EXPECT_EQ(TestFixture::Search(Mail({{Text::kBody, "abc"}}), result), 0) << "the failed build is tried again";
}

// The one difference of the two tables: an empty searched text.
TEST(CustomFilterTablesTest, EmptyValueMatchesEmptyTextOnlyForBlackRules)
{
    TestDatabase database;
    FilterBlackListingTable().New(kFieldSubject, kTextSearch, "black", "");
    FilterWhiteListingTable().New(kFieldSubject, kTextSearch, "white", "");
    std::string result;
    FilterFields empty = Mail();
    EXPECT_GT(FilterBlackListingTable().Search(empty, result), 0);
    EXPECT_EQ(FilterWhiteListingTable().Search(empty, result), 0);
    FilterFields subject = Mail({{Text::kSubject, "hello"}});
    EXPECT_GT(FilterWhiteListingTable().Search(subject, result), 0);
}

TEST(CustomFilterTablesTest, SearchReadsTheMailsOwnTexts)
{
    TestDatabase database;
    auto mail = MakePointer<Email>(true, false, false);
    mail->Create("", "<team@example.org>", "Quarterly figures",
                 "From: Boss <boss@example.com>\r\nSubject: Quarterly figures\r\n\r\n", "Please find attached.\r\n");
    FilterBlackListingTable().New(kFieldBody, kTextSearch, "body rule", "attached");
    FilterWhiteListingTable().New(kFieldFrom, kTextSearch, "stranger", "nobody@example.com");

    std::string result;
    EXPECT_NE(FilterBlackListingTable().Search(mail, result), 0);
    EXPECT_EQ(result, "body rule");
    result.clear();
    EXPECT_EQ(FilterWhiteListingTable().Search(mail, result), 0);
    EXPECT_EQ(result, "");
    FilterWhiteListingTable().New(kFieldFrom, kTextSearch, "the boss", "boss@example.com");
    EXPECT_NE(FilterWhiteListingTable().Search(mail, result), 0) << "the header From stands in for an empty sender";
    EXPECT_EQ(result, "the boss");
}

TEST(CustomFilterTablesTest, TheSenderIsSearchedInLowerCaseWhateverCaseItWasSentIn)
{
    TestDatabase database;
    auto mail = MakePointer<Email>(true, false, false);
    mail->Create("<Mixed.Case@Example.ORG>", "<team@example.org>", "s", "Subject: s\r\n\r\n", "text\r\n");
    FilterBlackListingTable().New(kFieldFrom, kTextSearch, "the sender", "mixed.case@example.org");
    std::string result;
    EXPECT_NE(FilterBlackListingTable().Search(mail, result), 0);
    EXPECT_EQ(result, "the sender");
}
