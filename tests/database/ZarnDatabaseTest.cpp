/*
 * Checks the ZarnDatabase helpers that turn stored rows into page and digest text, and those that
 * read link ids and tagged records back. Nearly all are static calls on plain values, so most
 * tests need no database file. The path and the digest alternation outlive a single test, so the
 * tests that depend on them are sensitive to what ran earlier in the same process.
 */
#include "database/SQLiteException.h"
#include "database/ZarnDatabase.h"
#include "database/ZarnDatabaseException.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::string_literals;
using Field = ZarnDatabase::RowField;
using Kind = ZarnDatabase::FieldKind;

namespace {

// Renders rows the way a table callback does.
class Listing : public ZarnDatabase {
public:
    // Each call advances the alternation by one step, so the calls must match the rows drawn one
    // for one.
    std::string Highlight() { return NextRowHighlight("Gray", ""); }
};

}  // namespace

// Holds only while nothing in this process has set a path, because the path is set through a
// static call and applies to later objects as well.
TEST(ZarnDatabaseTest, ObjectsBeforeThePathIsSetThrowTheFamilyException)
{
    try {
        ZarnDatabase database;
        FAIL() << "no exception";
    } catch (const SQLiteException& e) {
        // Catching the base type and then casting shows that a handler written for SQLiteException
        // also receives this error.
        EXPECT_NE(dynamic_cast<const ZarnDatabaseException*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "Zarnn database not initialised!!");
    }
}

TEST(ZarnDatabaseTest, LinkIdsAreBase64DecimalAndGarbageSelectsNothing)
{
    EXPECT_EQ(ZarnDatabase::EncodeId(1234), "MTIzNA==");
    EXPECT_EQ(ZarnDatabase::DecodeId("MTIzNA=="), 1234);
    EXPECT_EQ(ZarnDatabase::DecodeId(ZarnDatabase::EncodeId(7)), 7);
    // "1 or 1=1", "abc" and nothing at all.
    EXPECT_EQ(ZarnDatabase::DecodeId("MSBvciAxPTE="), std::nullopt);
    EXPECT_EQ(ZarnDatabase::DecodeId("YWJj"), std::nullopt);
    // Empty input gives nullopt rather than 0, so the caller can tell "no id" from a number.
    EXPECT_EQ(ZarnDatabase::DecodeId(""), std::nullopt);
    // Four digits are also well-formed Base64, so the refusal has to come from the decoded bytes
    // not being a decimal number.
    EXPECT_EQ(ZarnDatabase::DecodeId("1234"), std::nullopt) << "a plain id is not a link id";
    // Only the Base64 of the plain number: no tail, no missing padding, no
    // spare bits, no other form of the number.
    for (const char* text : {"OQ==junk", "OA", "OR==", "MDc=", "Kzc=", "LTA=", "IA==", "NDI5NDk2NzMwMQ=="}) {
        EXPECT_EQ(ZarnDatabase::DecodeId(text), std::nullopt) << text;
    }
}

TEST(ZarnDatabaseTest, RowsAreFilledInQueryOrder)
{
    const std::string rowTemplate = "<tr><td>[$EmailFrom]</td></tr>";
    std::string result;
    for (const char* from : {"first@example.com", "second@example.com"}) {
        // The template is not consumed: each call returns a fresh filled copy. A field without a
        // placeholder, such as Unused, is ignored.
        result += ZarnDatabase::FillRow(rowTemplate, {{"EmailFrom", from}, {"Unused", "x"}});
    }
    EXPECT_EQ(result, "<tr><td>first@example.com</td></tr><tr><td>second@example.com</td></tr>");
}

TEST(ZarnDatabaseTest, FillRowPlacesEachKindAndNeverRescansValues)
{
    struct Case {
        const char* name;
        std::string rowTemplate;
        std::vector<Field> fields;
        std::string expected;
    };
    // A field given no kind is plain text and gets escaped, while kMarkup goes in unchanged, so
    // its value must already be valid HTML. In the fourth case the bracket inside the Subject
    // value becomes &#91;, so the EmailTo field fills only the template's own placeholder.
    const Case cases[] = {
        {"text is escaped", "<td>[$Subject]</td>", {{"Subject", "<script>\"x\" & 'y'</script>"}},
         "<td>&lt;script&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/script&gt;</td>"},
        {"entity text keeps its entities", "[$Subject]", {{"Subject", "caf&#233; &amp; <b>", Kind::kEntityText}},
         "caf&#233; &amp; &lt;b&gt;"},
        {"markup is placed as it is", "<tr bgcolor=\"[$RowHighlight]\">", {{"RowHighlight", "#eeebd9", Kind::kMarkup}},
         "<tr bgcolor=\"#eeebd9\">"},
        {"a value holding a placeholder shows it as text", "[$Subject]|[$EmailTo]",
         {{"Subject", "[$EmailTo]"}, {"EmailTo", "to@example.com"}}, "&#91;$EmailTo]|to@example.com"},
        {"a placeholder without a field stays", "[$Id]:[$Missing]", {{"Id", "5", Kind::kMarkup}}, "5:[$Missing]"},
        {"one field fills one placeholder", "[$Id] [$Id]", {{"Id", "5", Kind::kMarkup}}, "5 [$Id]"},
        {"repeated keys fill in order", "[$Id] [$Id]", {{"Id", "5", Kind::kMarkup}, {"Id", "6", Kind::kMarkup}},
         "5 6"},
        {"only the inner bracket is a placeholder", "[$a [$Id] [$", {{"Id", "5", Kind::kMarkup}}, "[$a 5 [$"},
        {"no placeholders", "plain", {{"Id", "5"}}, "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZarnDatabase::FillRow(c.rowTemplate, c.fields), c.expected) << c.name;
    }
}

TEST(ZarnDatabaseTest, EntityTextIsNotEscapedTwice)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // An ampersand stays only when it starts a complete reference: name or digits, then the
    // semicolon. &#12a; has a letter among decimal digits, so its ampersand is escaped. The
    // bracket of [$ is escaped too, which keeps a value from posing as a placeholder.
    const Case cases[] = {
        {"&amp;&lt;&#233;&#xE9;&#X41;", "&amp;&lt;&#233;&#xE9;&#X41;"},
        {"a & b", "a &amp; b"},
        {"&bogus", "&amp;bogus"},
        {"&#;", "&amp;#;"},
        {"&#x;", "&amp;#x;"},
        {"&#12a;", "&amp;#12a;"},
        {"<i>\"'", "&lt;i&gt;&quot;&#39;"},
        {"[$Token] &#91;", "&#91;$Token] &#91;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZarnDatabase::EscapeEntityText(c.text), c.expected) << c.text;
    }
}

TEST(ZarnDatabaseTest, CutTextEndsWithAnEllipsisAndSplitsNoCharacter)
{
    struct Case {
        std::string text;
        size_t limit;
        std::string expected;
    };
    // The limit counts bytes and includes the three dots: 61 bytes at limit 60 keep 57. The cut
    // then moves back to a whole character or entity. At limit 7, "ab&amp;cdef" has room for four
    // bytes, which would end inside &amp;, so only "ab" stays; limit 10 leaves seven, and the
    // entity fits. A limit below three still yields the full ellipsis.
    const Case cases[] = {
        {std::string(60, 's'), 60, std::string(60, 's')},
        {std::string(61, 's'), 60, std::string(57, 's') + "..."},
        {"abcdef", 5, "ab..."},
        {"abcdef", 2, "..."},
        {"a\xc3\xa9\xc3\xa9zz", 5, "a..."},
        {"ab\xc3\xa9zzzz", 7, "ab\xc3\xa9..."},
        {"ab&amp;cdef", 7, "ab..."},
        {"ab&amp;cdef", 10, "ab&amp;..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZarnDatabase::CutText(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
    }
}

TEST(ZarnDatabaseTest, PageRowsAlternateTheClassPair)
{
    // Declared before the listing so that the directory is removed only after the listing is
    // destroyed.
    testsupport::TempDir dir;
    ZarnDatabase::SetDatabasePath(dir.File("zarn.db"));
    Listing listing;
    EXPECT_EQ(listing.Highlight(), "Gray");
    EXPECT_EQ(listing.Highlight(), "");
    EXPECT_EQ(listing.Highlight(), "Gray");
}

TEST(ZarnDatabaseTest, DigestRowsAlternateAcrossDigests)
{
    // Braced initialisers run left to right, so the list records call order. Three calls are an
    // odd number, which is why the second digest starts on the coloured row. The leading empty
    // string requires that no earlier call was made in this process.
    std::vector<std::string> first = {ZarnDatabase::NextDigestHighlight(), ZarnDatabase::NextDigestHighlight(),
                                      ZarnDatabase::NextDigestHighlight()};
    std::vector<std::string> second = {ZarnDatabase::NextDigestHighlight(), ZarnDatabase::NextDigestHighlight()};
    EXPECT_THAT(first, testing::ElementsAre("", "#eeebd9", ""));
    EXPECT_THAT(second, testing::ElementsAre("#eeebd9", ""));
}

TEST(ZarnDatabaseTest, RowsYoungerThanAboutTwentyTwoMinutesAreNew)
{
    const fwk::DateTime now(45000.5);
    // DateTime values count days, hence the division by 1440 minutes. The 20 and 25 minute cases
    // bracket the threshold without fixing its exact value.
    const auto minutesAgo = [&](double minutes) { return fwk::DateTime(now.GetValue() - minutes / 1440.0); };
    EXPECT_TRUE(ZarnDatabase::IsNewRow(minutesAgo(0), now));
    EXPECT_TRUE(ZarnDatabase::IsNewRow(minutesAgo(20), now));
    EXPECT_FALSE(ZarnDatabase::IsNewRow(minutesAgo(25), now));
    EXPECT_FALSE(ZarnDatabase::IsNewRow(fwk::DateTime(), now)) << "an unreadable time is not new";

    // This overload takes the stored text and compares it with the current clock. Text that is no
    // time, like NULL, counts as not new.
    EXPECT_TRUE(ZarnDatabase::IsNewRow(fwk::DateTime::Now().ToDateTimeString()));
    EXPECT_FALSE(ZarnDatabase::IsNewRow("2001-01-01 00:00:00"));
    EXPECT_FALSE(ZarnDatabase::IsNewRow("NULL"));
}

TEST(ZarnDatabaseTest, TaggedRecordRoundTripsAnyText)
{
    // The email_to value tries to close its own element and open another. The s suffix on the body
    // keeps the bytes after the embedded NUL, which a plain literal would lose.
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"email_from", "<a@example.com>"},
        {"email_to", "</email_to><email_to>forged</email_to>"},
        {"email_body", "line 1\r\nbinary \0\xff\x80 & <b>bold</b>"s},
        {"email_subject", ""},
        {"email_sourceip", "192.0.2.1"},
        {"email_created", "2024-05-06 07:08:09"},
    };
    std::string record;
    for (const auto& [name, value] : columns) {
        record += ZarnDatabase::TaggedElement(name, value);
    }
    EXPECT_EQ(record.find("forged"), std::string::npos) << "values cannot add elements";
    for (const auto& [name, value] : columns) {
        // The empty subject must come back as an empty string, distinct from the nullopt given for
        // an absent or unclosed element.
        EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, name), value) << name;
    }
    EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, "rescued"), std::nullopt);
    EXPECT_EQ(ZarnDatabase::ReadTaggedElement("<email_from>unclosed", "email_from"), std::nullopt);
}

