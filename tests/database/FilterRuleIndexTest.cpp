#include "database/DatabaseSchema.h"
#include "database/FilterBlackListItem.h"
#include "database/FilterRuleIndex.h"
#include "database/FilterWhiteListItem.h"
#include "framework/Pointer.h"
#include "tests/support/WorkGrowth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ruleindex {

using Text = FilterFields::Text;

constexpr int kSubject = static_cast<int>(FilterField::kSubject);
constexpr int kBody = static_cast<int>(FilterField::kBody);
constexpr int kTextSearch = static_cast<int>(FilterSearch::kText);
constexpr int kRegexSearch = static_cast<int>(FilterSearch::kRegularExpression);

using Texts = std::map<Text, std::string>;

// A mail's texts, counting the fetches of each.
struct Mail {
    Texts texts;
    std::map<Text, int> fetches;

    FilterFields Fields()
    {
        return FilterFields([this](Text text) {
            ++fetches[text];
            const auto found = texts.find(text);
            return found != texts.end() ? found->second : std::string();
        });
    }
};

template <class Item>
struct Rules {
    std::vector<Pointer<Item>> owned;
    std::vector<const FilterListItem*> items;

    void Add(int header, int search, const std::string& value)
    {
        owned.push_back(MakePointer<Item>(static_cast<int>(owned.size()) + 1, header, search,
                                          "rule " + std::to_string(owned.size()), value));
        items.push_back(owned.back().Get());
    }

    // The first rule, in rule order, that matches: the plain walk.
    uint32_t Walk(const Texts& texts) const
    {
        Mail mail{texts, {}};
        FilterFields fields = mail.Fields();
        for (uint32_t rank = 0; rank < items.size(); ++rank) {
            if (items[rank]->Matches(fields)) {
                return rank;
            }
        }
        return FilterRuleIndex::kNone;
    }

    uint32_t Indexed(const FilterRuleIndex& index, Mail& mail) const
    {
        FilterFields fields = mail.Fields();
        return index.FirstMatch(fields, [&](uint32_t rank) { return items[rank]->Matches(fields); });
    }
};

// Short texts over a few letters, so that lines of rules often occur in
// them and often not; sometimes with line ends, sometimes empty.
class RandomRules {
public:
    explicit RandomRules(unsigned seed) : m_random(seed) {}

    std::string Piece(size_t shortest, size_t longest)
    {
        static constexpr char kLetters[] = "abcd";
        std::string piece(Between(shortest, longest), 'a');
        for (char& c : piece) {
            c = kLetters[Between(0, 3)];
        }
        return piece;
    }

    std::string TextValue()
    {
        std::string value;
        const size_t lines = Between(0, 3);
        for (size_t line = 0; line < lines; ++line) {
            // Now and then an empty line, which no text holds.
            value += (Between(0, 15) == 0 ? "" : Piece(1, 3)) + (Between(0, 1) == 0 ? "\n" : "\r\n");
        }
        return value;
    }

    std::string RegexValue()
    {
        static const std::vector<std::string> kForms = {"^", "", "$", ".", "[ab]"};
        return kForms[Between(0, 1)] + Piece(1, 2) + kForms[Between(3, 4)] + Piece(0, 1) +
               (Between(0, 3) == 0 ? "$" : "");
    }

    int HeaderType()
    {
        // Mostly the six named types, sometimes one that searches an empty text.
        return Between(0, 9) == 0 ? static_cast<int>(Between(0, 1)) * 7 : static_cast<int>(Between(1, 6));
    }

    int SearchType()
    {
        const size_t pick = Between(0, 9);
        return pick < 7 ? kTextSearch : pick < 9 ? kRegexSearch : 3;
    }

    std::string MailText()
    {
        if (Between(0, 7) == 0) {
            return "";
        }
        std::string text = Piece(0, 12);
        if (Between(0, 2) == 0) {
            text += "\r\n" + Piece(0, 8);
        }
        return text;
    }

    Texts MailTexts()
    {
        Texts texts;
        for (size_t text = 0; text < FilterFields::kTextCount; ++text) {
            texts[static_cast<Text>(text)] = MailText();
        }
        // The second texts often equal the first, as most mails' do.
        for (auto [second, first] : {std::pair{Text::kHeaderFrom, Text::kMailFrom},
                                     std::pair{Text::kShownHeaders, Text::kHeaders},
                                     std::pair{Text::kShownBody, Text::kBody}}) {
            if (Between(0, 1) == 0) {
                texts[second] = texts[first];
            }
        }
        return texts;
    }

    size_t Between(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(m_random); }

private:
    std::mt19937 m_random;
};

template <class Item>
void ExpectSameAsTheWalk(unsigned seed, size_t ruleCount)
{
    RandomRules random(seed);
    Rules<Item> rules;
    for (size_t i = 0; i < ruleCount; ++i) {
        const int search = random.SearchType();
        rules.Add(random.HeaderType(), search, search == kRegexSearch ? random.RegexValue() : random.TextValue());
    }
    const FilterRuleIndex index(rules.items);
    for (int mailNumber = 0; mailNumber < 300; ++mailNumber) {
        Mail mail{random.MailTexts(), {}};
        const uint32_t walked = rules.Walk(mail.texts);
        ASSERT_EQ(rules.Indexed(index, mail), walked) << "seed " << seed << ", mail " << mailNumber;
    }
}

// Rules of every kind in random order against random mails: the index
// finds the rule the walk finds, for lists where the first match is early,
// late or absent.
TEST(FilterRuleIndexTest, FindsTheRuleTheWalkFinds)
{
    for (const size_t ruleCount : {1u, 8u, 60u, 400u}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            ExpectSameAsTheWalk<FilterBlackListItem>(seed, ruleCount);
            ExpectSameAsTheWalk<FilterWhiteListItem>(seed + 100, ruleCount);
        }
    }
}

// Letters of one, two and three bytes ("é", "€"), so a line's first 32
// bytes may end inside a letter.
const std::vector<std::string> kLetters = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC"};

std::string Joined(const std::vector<std::string>& letters)
{
    std::string text;
    for (const std::string& letter : letters) {
        text += letter;
    }
    return text;
}

// Rules of one line of 31 to 40 bytes, about as long as the piece a rule is
// found by; mails hold a rule's line whole, cut short, changed past its
// start, or none.
template <class Item>
void ExpectSameAsTheWalkForLinesAboutAKeyLong(unsigned seed)
{
    RandomRules random(seed);
    const auto line = [&random] {
        std::vector<std::string> letters;
        const size_t length = random.Between(31, 40);
        for (size_t bytes = 0; bytes < length; bytes += letters.back().size()) {
            letters.push_back(kLetters[random.Between(0, kLetters.size() - 1)]);
        }
        return letters;
    };
    Rules<Item> rules;
    std::vector<std::vector<std::string>> lines;
    for (size_t i = 0; i < 40; ++i) {
        lines.push_back(line());
        rules.Add(static_cast<int>(random.Between(1, 6)), kTextSearch, Joined(lines.back()));
    }
    const FilterRuleIndex index(rules.items);
    for (int mailNumber = 0; mailNumber < 300; ++mailNumber) {
        Texts texts;
        for (size_t text = 0; text < FilterFields::kTextCount; ++text) {
            std::vector<std::string> letters = lines[random.Between(0, lines.size() - 1)];
            switch (random.Between(0, 3)) {
                case 0:
                    break;
                case 1:
                    letters.resize(random.Between(letters.size() - 4, letters.size() - 1));
                    break;
                case 2:
                    // Mostly past the first 32 bytes, which a key may be.
                    letters[random.Between(letters.size() / 2, letters.size() - 1)] =
                        kLetters[random.Between(0, kLetters.size() - 1)];
                    break;
                default:
                    letters = line();
                    break;
            }
            texts[static_cast<Text>(text)] = random.Piece(0, 3) + Joined(letters) + random.Piece(0, 3);
        }
        Mail mail{texts, {}};
        const uint32_t walked = rules.Walk(mail.texts);
        ASSERT_EQ(rules.Indexed(index, mail), walked) << "seed " << seed << ", mail " << mailNumber;
    }
}

TEST(FilterRuleIndexTest, LinesAboutAKeyLongFindTheRuleTheWalkFinds)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        ExpectSameAsTheWalkForLinesAboutAKeyLong<FilterBlackListItem>(seed);
        ExpectSameAsTheWalkForLinesAboutAKeyLong<FilterWhiteListItem>(seed + 100);
    }
}

TEST(FilterRuleIndexTest, NamedCases)
{
    struct Rule {
        int header;
        int search;
        const char* value;
    };
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        Texts texts;
        uint32_t expected;
    };
    const Texts offer = {{Text::kSubject, "Cheap Offer today"}, {Text::kBody, "buy now\r\nat the shop\r\n"}};
    const std::vector<Case> cases = {
        {"no rules", {}, offer, FilterRuleIndex::kNone},
        {"the earlier of two text rules",
         {{kBody, kTextSearch, "shop"}, {kSubject, kTextSearch, "Offer"}},
         offer,
         0},
        {"a rule of several lines whose longest line occurs but not its other",
         {{kSubject, kTextSearch, "Offer\nmissing"}, {kBody, kTextSearch, "buy"}},
         offer,
         1},
        {"a rule of several lines found in any order",
         {{kBody, kTextSearch, "shop\r\nbuy now"}},
         offer,
         0},
        {"a regular expression before a text rule",
         {{kBody, kRegexSearch, "^at the"}, {kSubject, kTextSearch, "Cheap"}},
         offer,
         0},
        {"a text rule before a regular expression",
         {{kSubject, kTextSearch, "today"}, {kBody, kRegexSearch, "now$"}},
         offer,
         0},
        {"an empty line never matches, the next rule does",
         {{kSubject, kTextSearch, "Cheap\n\nOffer"}, {kSubject, kTextSearch, "Offer"}},
         offer,
         1},
        {"another search type never matches", {{kSubject, 3, "Cheap"}}, offer, FilterRuleIndex::kNone},
        {"a value without lines matches after a miss",
         {{kSubject, kTextSearch, "absent"}, {kSubject, kTextSearch, ""}},
         offer,
         1},
        {"a long line whose start occurs but not its end, then one that occurs whole",
         {{kSubject, kTextSearch, "offer on every item in the shop until Monday"},
          {kSubject, kTextSearch, "every item in the shop until Sunday only"}},
         {{Text::kSubject, "Limited offer on every item in the shop until Sunday only"}},
         1},
        {"the body as shown after the body as received",
         {{kBody, kTextSearch, "caf\xc3\xa9"}},
         {{Text::kBody, "caf=E9\r\n"}, {Text::kShownBody, "caf\xc3\xa9\r\n"}},
         0},
    };
    for (const Case& test : cases) {
        Rules<FilterBlackListItem> rules;
        for (const Rule& rule : test.rules) {
            rules.Add(rule.header, rule.search, rule.value);
        }
        Mail mail{test.texts, {}};
        EXPECT_EQ(rules.Indexed(FilterRuleIndex(rules.items), mail), test.expected) << test.name;
        EXPECT_EQ(rules.Walk(test.texts), test.expected) << test.name << " (the walk)";
    }
}

// Long rules that share their start (a greeting, a signature): a text that
// holds the start tests none of them one by one (where a key of the start
// made every one a candidate), and a text that holds one rule whole tests
// that rule alone, as with rules that share nothing (whose starts are
// their keys).
TEST(FilterRuleIndexTest, AStartManyRulesShareMakesNoCandidates)
{
    constexpr size_t kRules = 3000;
    constexpr size_t kWanted = 1234;
    const std::string greeting = "Dear valued customer, your account was chosen for ";
    const auto line = [](const std::string& start, size_t number) {
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%06zu", number);
        return start + "offer " + digits + " with a gift card waiting for you at the counter";
    };
    struct Case {
        const char* name;
        bool shared;
        bool whole;  // the text holds rule kWanted whole, else the start alone
        size_t tested;
    };
    const Case cases[] = {
        {"shared start, the start alone", true, false, 0},
        {"shared start, one rule whole", true, true, 1},
        {"distinct starts, one rule's start alone", false, false, 1},
        {"distinct starts, one rule whole", false, true, 1},
    };
    for (const Case& c : cases) {
        Rules<FilterBlackListItem> rules;
        for (size_t i = 0; i < kRules; ++i) {
            rules.Add(kSubject, kTextSearch, line(c.shared ? greeting : "[" + std::to_string(i) + "] " + greeting, i));
        }
        const FilterRuleIndex index(rules.items);
        const std::string start = c.shared ? greeting : "[" + std::to_string(kWanted) + "] " + greeting;
        const Texts texts = {{Text::kSubject, "Re: " + (c.whole ? line(start, kWanted) : start + "nothing") + " ok"}};
        Mail mail{texts, {}};
        FilterFields fields = mail.Fields();
        size_t tested = 0;
        const uint32_t found = index.FirstMatch(fields, [&](uint32_t rank) {
            ++tested;
            return rules.items[rank]->Matches(fields);
        });
        EXPECT_EQ(found, rules.Walk(texts)) << c.name;
        EXPECT_EQ(found, c.whole ? kWanted : FilterRuleIndex::kNone) << c.name;
        EXPECT_EQ(tested, c.tested) << c.name;
    }
}

// A text is fetched once, and not at all when an earlier rule matched.
TEST(FilterRuleIndexTest, FetchesTextsOnlyUpToTheMatch)
{
    Rules<FilterBlackListItem> rules;
    rules.Add(kSubject, kTextSearch, "Offer");
    rules.Add(kSubject, kTextSearch, "Cheap");
    rules.Add(kBody, kTextSearch, "shop");
    const FilterRuleIndex index(rules.items);

    Mail offer{{{Text::kSubject, "Cheap Offer"}, {Text::kBody, "shop"}}, {}};
    EXPECT_EQ(rules.Indexed(index, offer), 0u);
    EXPECT_EQ(offer.fetches[Text::kSubject], 1);
    EXPECT_EQ(offer.fetches[Text::kBody], 0);
    EXPECT_EQ(offer.fetches[Text::kShownBody], 0);

    Mail plain{{{Text::kSubject, "Hello"}, {Text::kBody, "nothing"}}, {}};
    EXPECT_EQ(rules.Indexed(index, plain), FilterRuleIndex::kNone);
    EXPECT_EQ(plain.fetches[Text::kSubject], 1);
    EXPECT_EQ(plain.fetches[Text::kBody], 1);
    EXPECT_EQ(plain.fetches[Text::kShownBody], 1);
}

// A mail that matches none of n subject rules costs what its subject costs,
// not a test of each rule: ten times the rules, about the same work, where
// a walk of the rules does ten times the work. The two sizes take turns and
// the least processor time of each counts, so a burst of load meets both.
TEST(FilterRuleIndexTest, AMailCostsTheSameWhateverTheNumberOfRules)
{
    constexpr size_t kFewer = 5000;
    constexpr size_t kMore = 10 * kFewer;
    constexpr int kMails = 2000;
    constexpr int kRuns = 5;
    Rules<FilterBlackListItem> rules;
    for (size_t i = 0; i < kMore; ++i) {
        rules.Add(kSubject, kTextSearch, "cheap offer " + std::to_string(i) + " today");
    }
    const std::vector<const FilterListItem*> fewer(rules.items.begin(), rules.items.begin() + kFewer);
    const FilterRuleIndex small(fewer);
    const FilterRuleIndex large(rules.items);
    Mail mail{{{Text::kSubject, "Minutes of the quarterly planning meeting, offer 12 of 2024"}}, {}};
    int tested = 0;
    auto searches = [&](const FilterRuleIndex& index) {
        return testsupport::ThreadCpuTime(
            [&] {
                for (int i = 0; i < kMails; ++i) {
                    FilterFields fields = mail.Fields();
                    ASSERT_EQ(index.FirstMatch(fields,
                                               [&](uint32_t) {
                                                   ++tested;
                                                   return false;
                                               }),
                              FilterRuleIndex::kNone);
                }
            },
            1);
    };
    auto leastSmall = std::chrono::nanoseconds::max();
    auto leastLarge = std::chrono::nanoseconds::max();
    for (int run = 0; run < kRuns; ++run) {
        leastSmall = std::min(leastSmall, searches(small));
        leastLarge = std::min(leastLarge, searches(large));
    }
    EXPECT_EQ(tested, 0) << "no rule is tested one by one";
    const double growth = static_cast<double>(leastLarge.count()) / static_cast<double>(leastSmall.count());
    EXPECT_LT(growth, 3.0) << "a walk of the rules would grow about 10 times";
}

}  // namespace ruleindex
