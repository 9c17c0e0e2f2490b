#include "database/DatabaseSchema.h"
#include "database/FilterBlackListItem.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterFields.h"
#include "database/FilterWhiteListItem.h"
#include "tests/support/WorkGrowth.h"
#include "database/FilterWhiteListingTable.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using Text = FilterFields::Text;

namespace {

constexpr int kAll = static_cast<int>(FilterField::kAllFields);
constexpr int kFrom = static_cast<int>(FilterField::kFrom);
constexpr int kTo = static_cast<int>(FilterField::kTo);
constexpr int kSubject = static_cast<int>(FilterField::kSubject);
constexpr int kHeaders = static_cast<int>(FilterField::kHeaders);
constexpr int kBody = static_cast<int>(FilterField::kBody);
constexpr int kText = static_cast<int>(FilterSearch::kText);
constexpr int kRegex = static_cast<int>(FilterSearch::kRegularExpression);

// One mail's texts, counting how often each is fetched.
class Mail {
public:
    Mail()
    {
        m_texts[Text::kMailFrom] = "bounce@lists.example.org";
        m_texts[Text::kHeaderFrom] = "news@shop.example.com";
        m_texts[Text::kTo] = "<alice@example.net> <bob@example.net>";
        m_texts[Text::kSubject] = "Cheap Offer & more";
        m_texts[Text::kHeaders] = "Subject: Cheap Offer & more\r\nX-Mailer: bulk 1.0\r\n";
        m_texts[Text::kBody] = "Hello\r\nbuy now at abc shop\r\n\r\nregards, def\r\n";
        m_texts[Text::kRaw] = m_texts[Text::kHeaders] + "\r\n" + m_texts[Text::kBody];
    }

    void Set(Text text, std::string value) { m_texts[text] = std::move(value); }

    // A text shown as received unless set otherwise.
    FilterFields Fields()
    {
        return FilterFields([this](Text text) {
            ++m_fetches[text];
            if (!m_texts.contains(text)) {
                return m_texts.at(text == Text::kShownHeaders ? Text::kHeaders : Text::kBody);
            }
            return m_texts.at(text);
        });
    }

    int Fetches(Text text) const { return m_fetches.count(text) ? m_fetches.at(text) : 0; }

private:
    std::map<Text, std::string> m_texts;
    std::map<Text, int> m_fetches;
};

bool Black(Mail& mail, int header, int search, const std::string& value)
{
    FilterFields fields = mail.Fields();
    return FilterBlackListItem(1, header, search, "rule", value).Matches(fields);
}

bool White(Mail& mail, int header, int search, const std::string& value)
{
    FilterFields fields = mail.Fields();
    return FilterWhiteListItem(1, header, search, "rule", value).Matches(fields);
}

}  // namespace

TEST(FilterListItemTest, EachHeaderTypeSearchesItsText)
{
    struct Case {
        int header;
        const char* value;
        bool expected;
    };
    const Case cases[] = {
        {kAll, "X-Mailer: bulk", true},     {kAll, "buy now", true},          {kAll, "nowhere", false},
        {kFrom, "lists.example", true},     {kFrom, "shop.example.com", true},  // header From, second chance
        {kFrom, "alice", false},            {kTo, "<bob@example.net>", true},   {kTo, "BOB@", false},
        // The subject and the rule are compared as a reader shows them, the
        // rule's references read.
        {kSubject, "Offer &amp;", true},    {kSubject, "Offer & more", true},   {kSubject, "Offer &amp;amp;", false},
        {kHeaders, "X-Mailer", true},
        {kHeaders, "buy now", false},       {kBody, "buy now", true},           {kBody, "X-Mailer", false},
        {0, "buy", false},                  {7, "buy", false},
    };
    for (const Case& c : cases) {
        Mail mail;
        EXPECT_EQ(Black(mail, c.header, kText, c.value), c.expected) << c.header << " " << c.value;
    }
}

TEST(FilterListItemTest, TextValueNeedsEveryLineSomewhere)
{
    struct Case {
        const char* value;
        bool expected;
    };
    const Case cases[] = {
        {"abc\r\ndef", true},          // both lines, in any order and place
        {"def\nabc", true},
        {"abc\r\nxyz", false},         // only the first
        {"abc\r\n\r\ndef", false},     // an empty line is never found
        {"abc\n", true},               // a final line end adds no line
        {"abc\n\n", false},
        {"ABC", false},                // case-sensitive
        {"shop\r\nregards", true},
    };
    for (const Case& c : cases) {
        Mail mail;
        EXPECT_EQ(Black(mail, kBody, kText, c.value), c.expected) << c.value;
    }
}

TEST(FilterListItemTest, RegexValueLinesAreTriedOnEachTextLine)
{
    struct Case {
        int header;
        const char* value;
        bool expected;
    };
    const Case cases[] = {
        {kHeaders, "^Subject:", true},        // each text line on its own
        {kHeaders, "^X-Mailer: bulk [0-9.]+$", true},
        {kHeaders, "more.X-Mailer", false},   // never across lines
        {kBody, "^buy\r\nregards, [a-z]+$", true},
        {kBody, "^buy\r\n^nothing", false},
        {kBody, "buy\n\nregards", false},     // an empty value line
        {kBody, "^$", false},                 // empty text lines are not tried
        {kBody, "BUY", false},                // case-sensitive
        {kBody, "(unclosed", false},          // does not compile: never found
        {kFrom, "^news@shop", true},
        {kTo, "^<alice@", true},
    };
    for (const Case& c : cases) {
        Mail mail;
        EXPECT_EQ(Black(mail, c.header, kRegex, c.value), c.expected) << c.value;
    }
}

TEST(FilterListItemTest, OtherSearchTypesNeverMatchAndFetchNothing)
{
    for (int search : {0, 3, 4, -1}) {
        Mail mail;
        EXPECT_FALSE(Black(mail, kSubject, search, "")) << search;
        EXPECT_EQ(mail.Fetches(Text::kSubject), 0) << "the subject costs the mail's signature";
    }
}

TEST(FilterListItemTest, EmptyValuesAndEmptyTexts)
{
    struct Case {
        int search;
        const char* value;
        const char* text;
        bool black;
        bool white;
    };
    const Case cases[] = {
        {kText, "", "anything", true, true},
        {kText, "", "", true, false},        // white rules never match an empty text
        {kRegex, "", "", true, false},
        {kRegex, "", "x", true, true},
        {kText, "a", "", false, false},
        {kRegex, "^", "", false, false},
    };
    for (const Case& c : cases) {
        Mail mail;
        mail.Set(Text::kSubject, c.text);
        EXPECT_EQ(Black(mail, kSubject, c.search, c.value), c.black) << c.value << "|" << c.text;
        EXPECT_EQ(White(mail, kSubject, c.search, c.value), c.white) << c.value << "|" << c.text;
    }
    Mail mail;
    EXPECT_TRUE(Black(mail, 9, kText, "")) << "an unknown header type searches an empty text";
    EXPECT_FALSE(White(mail, 9, kText, ""));
}

TEST(FilterListItemTest, WhiteFromRuleTriesHeaderFromWhenEnvelopeSenderIsEmpty)
{
    Mail mail;
    mail.Set(Text::kMailFrom, "");
    EXPECT_TRUE(White(mail, kFrom, kText, "shop.example"));
    EXPECT_TRUE(White(mail, kFrom, kText, ""));
    mail.Set(Text::kHeaderFrom, "");
    EXPECT_FALSE(White(mail, kFrom, kText, ""));
}

// The rule and the mail's texts meet in one form: UTF-8 composed, the
// rule's references read as their characters; the header and body also as
// a reader shows them, after the texts as received, and the whole mail as
// a reader shows it after the mail as received.
TEST(FilterListItemTest, RuleAndMailAreComparedInOneForm)
{
    Mail mail;
    mail.Set(Text::kSubject, "Herr M\xC3\xBCller & S\xC3\xB6hne");
    mail.Set(Text::kHeaders, "X-Name: =?utf-8?q?Herr_M=C3=BCller?=\r\n");
    mail.Set(Text::kShownHeaders, "X-Name: Herr M\xC3\xBCller\r\n");
    mail.Set(Text::kBody, "Herr M=C3=BCller\r\n");
    mail.Set(Text::kShownBody, "Herr Mu\xCC\x88ller\r\n");
    mail.Set(Text::kRaw, "X-Name: =?utf-8?q?Herr_M=C3=BCller?=\r\n\r\nHerr M=C3=BCller\r\n");
    struct Case {
        int header;
        int search;
        const char* value;
        bool expected;
    };
    const Case cases[] = {
        {kSubject, kText, "M\xC3\xBCller & S\xC3\xB6hne", true},
        {kSubject, kText, "M&#252;ller &amp; S&#xF6;hne", true},
        {kSubject, kText, "M&uuml;ller", true},
        {kSubject, kText, "Mu\xCC\x88ller", true},
        {kSubject, kText, "M\xC3\xB6ller", false},
        {kSubject, kText, "M&amp;uuml;ller", false},
        {kSubject, kRegex, "M(\xC3\xBC|ue)ller &", true},
        {kSubject, kRegex, "S&#246;hne$", true},
        {kSubject, kRegex, "^M&#252;ller", false},
        {kHeaders, kText, "X-Name: Herr M\xC3\xBCller", true},
        {kHeaders, kText, "=?utf-8?q?Herr_M=C3=BCller?=", true},
        {kHeaders, kText, "Herr M\xC3\xB6ller", false},
        {kBody, kText, "Herr M\xC3\xBCller", true},
        {kBody, kRegex, "M=C3=BCller$", true},
        {kBody, kText, "Herr M\xC3\xB6ller", false},
        {kAll, kText, "Herr M=C3=BCller", true},
        {kAll, kText, "X-Name: Herr M\xC3\xBCller", true},
        {kAll, kRegex, "^Herr M\xC3\xBCller$", true},
        {kAll, kText, "Herr M\xC3\xB6ller", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Black(mail, c.header, c.search, c.value), c.expected) << c.header << " " << c.value;
    }
    EXPECT_TRUE(FilterBlackListingTable::MatchText("M&#252;ller", "Herr Mu\xCC\x88ller"));
    EXPECT_FALSE(FilterBlackListingTable::MatchText("M&#246;ller", "Herr M\xC3\xBCller"));
    EXPECT_FALSE(FilterBlackListingTable::MatchText("M&#252;ller", "Herr M&uuml;ller")) << "a text's references stand";
    EXPECT_TRUE(FilterWhiteListingTable::MatchRegex("M&#252;l+er$", "Herr M\xC3\xBCller"));
    EXPECT_FALSE(FilterWhiteListingTable::MatchRegex("&#40;M", "Herr M\xC3\xBCller")) << "a parenthesis, no group";
}

// A pattern matches characters; one of ASCII alone still finds what it
// found when patterns matched bytes (two dots for the two bytes of "ü",
// a dot for a raw Latin-1 byte); a pattern that is no UTF-8 matches bytes;
// a text's broken bytes never keep a pattern from being found past them.
TEST(FilterListItemTest, PatternsMatchCharactersAndTodaysAsciiPatternsStillMatch)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matched;
    };
    const Case cases[] = {
        {"Kr.ger", "Herr Kr\xC3\xBCger", true},
        {"Kr..ger", "Herr Kr\xC3\xBCger", true},
        {"Kr...ger", "Herr Kr\xC3\xBCger", false},
        {"Kr.ger", "Herr Kr\xFCger", true},
        {"Gr[\xC3\xBCu]nkohl", "Gr\xC3\xBCnkohl", true},
        {"Gr[&uuml;u]nkohl", "Gr\xC3\xBCnkohl", true},
        {"Gr[\xC3\xBCu]nkohl", "Gr\xC3\xA4nkohl", false},
        {"Sp[^a]tzle", "Sp\xC3\xA4tzle", true},
        {"(Gr\xC3\xBCnkohl|Kr\xC3\xBCger)$", "Herr Kr\xC3\xBCger", true},
        {"^.{5}$", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6", true},
        {"M\xFCller", "Herr M\xFCller", true},
        {"M\xFCller", "Herr M\xC3\xBCller", false},
        {"sale$", "\xFF\xC3 sale", true},
        {"cheap pills", "buy cheap pills", true},
        {"cheap pills", "buy cheap pill", false},
    };
    for (const Case& c : cases) {
        Mail mail;
        mail.Set(Text::kBody, std::string(c.text) + "\r\n");
        EXPECT_EQ(Black(mail, kBody, kRegex, c.pattern), c.matched) << c.pattern << " in " << c.text;
    }
}

TEST(FilterListItemTest, TextsAreFetchedOnceAndOnlyWhenNeeded)
{
    Mail mail;
    FilterFields fields = mail.Fields();
    EXPECT_TRUE(FilterBlackListItem(1, kFrom, kText, "a", "lists").Matches(fields));
    EXPECT_EQ(mail.Fetches(Text::kHeaderFrom), 0) << "the envelope sender matched";
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(FilterBlackListItem(2, kBody, kText, "b", "absent").Matches(fields));
    }
    EXPECT_EQ(mail.Fetches(Text::kBody), 1);
    EXPECT_EQ(mail.Fetches(Text::kShownBody), 1);
    EXPECT_EQ(mail.Fetches(Text::kRaw), 0);
    EXPECT_TRUE(FilterBlackListItem(3, kHeaders, kText, "c", "X-Mailer").Matches(fields));
    EXPECT_EQ(mail.Fetches(Text::kShownHeaders), 0) << "the header as received matched";
    EXPECT_TRUE(FilterBlackListItem(4, kAll, kText, "d", "X-Mailer").Matches(fields));
    EXPECT_EQ(mail.Fetches(Text::kShownHeaders), 0) << "the mail as received matched";
    // The whole mail as a reader shows it is made of the two shown texts,
    // each fetched once whatever asks for it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(FilterBlackListItem(5, kAll, kText, "e", "absent").Matches(fields));
    }
    EXPECT_FALSE(FilterBlackListItem(6, kHeaders, kText, "f", "absent").Matches(fields));
    EXPECT_EQ(mail.Fetches(Text::kRaw), 1);
    EXPECT_EQ(mail.Fetches(Text::kShownHeaders), 1);
    EXPECT_EQ(mail.Fetches(Text::kShownBody), 1);
    EXPECT_EQ(mail.Fetches(Text::kShownRaw), 0);
}

TEST(FilterListItemTest, FetchFailurePasses)
{
    FilterFields fields([](Text) -> std::string { throw std::runtime_error("signature failed"); });
    EXPECT_THROW((void)FilterBlackListItem(1, kSubject, kText, "a", "x").Matches(fields), std::runtime_error);
}

TEST(FilterListItemTest, NamesOfTheTypes)
{
    struct Case {
        int id;
        const char* header;
        const char* search;
    };
    const Case cases[] = {
        {0, "", ""},
        {1, "All fields", "Text"},
        {2, "E-mail From field", "Regular Expression"},
        {3, "E-mail To field", ""},
        {4, "E-mail Subject field", ""},
        {5, "E-mail Header fields", ""},
        {6, "E-mail Body fields", ""},
        {7, "", ""},
        {10, "", ""},
        {-1, "", ""},
    };
    for (const Case& c : cases) {
        const FilterWhiteListItem item(1, c.id, c.id, "d", "v");
        EXPECT_EQ(item.GetEmailHeaderTypeName(), c.header) << c.id;
        EXPECT_EQ(item.GetSearchTypeName(), c.search) << c.id;
    }
}

TEST(FilterListItemTest, StaticTestsOfTheTables)
{
    EXPECT_TRUE(FilterBlackListingTable::MatchText("abc\r\ndef", "xdefxabc"));
    EXPECT_FALSE(FilterBlackListingTable::MatchText("abc\r\n\r\ndef", "abc def"));
    EXPECT_TRUE(FilterBlackListingTable::MatchText("", ""));
    EXPECT_FALSE(FilterWhiteListingTable::MatchText("", ""));
    EXPECT_TRUE(FilterWhiteListingTable::MatchText("", "x"));
    EXPECT_TRUE(FilterBlackListingTable::MatchRegex("^b.d$", "abc\nbad\n"));
    EXPECT_FALSE(FilterBlackListingTable::MatchRegex("^a.*d$", "abc\nbad\n"));
    EXPECT_TRUE(FilterBlackListingTable::MatchRegex("", ""));
    EXPECT_FALSE(FilterWhiteListingTable::MatchRegex("", ""));
    EXPECT_FALSE(FilterWhiteListingTable::MatchRegex("[", "["));
}

// A pattern that backtracks exponentially, against a body of many lines on
// which it fails: the engine bounds each line, and the rule as a whole
// gives up well before the lines add up.
TEST(FilterListItemTest, CatastrophicPatternFinishesQuickly)
{
    std::string body;
    for (int i = 0; i < 5000; ++i) {
        body += std::string(40, 'a') + "!\r\n";
    }
    Mail mail;
    mail.Set(Text::kBody, body);
    EXPECT_FALSE(Black(mail, kBody, kRegex, "^(a+)+$"));
    EXPECT_FALSE(Black(mail, kBody, kRegex, "a\r\n^(a|aa)+$"));
    const auto work = [](size_t lines) {
        Mail many;
        std::string text;
        for (size_t i = 0; i < lines; ++i) {
            text += std::string(40, 'a') + "!\r\n";
        }
        many.Set(Text::kBody, text);
        (void)Black(many, kBody, kRegex, "^(a+)+$");
    };
    EXPECT_LT(testsupport::GrowthFactor(work, 1250), testsupport::kLinearGrowthLimit);

    mail.Set(Text::kBody, std::string(100000, 'a') + "!");
    EXPECT_FALSE(Black(mail, kBody, kRegex, "^(a|aa)+$")) << "one long line";
    EXPECT_TRUE(Black(mail, kBody, kRegex, "a!$"));
}
