#include "framework/Regex.h"
#include "tests/support/WorkGrowth.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

TEST(RegexTest, MatchIsCaseSensitiveAnywhereInTheText)
{
    EXPECT_TRUE(RegexMatch("buy cheap pills", "che+ap"));
    EXPECT_FALSE(RegexMatch("buy CHEAP pills", "cheap"));
    EXPECT_FALSE(RegexMatch("anything", "(unclosed"));
}

TEST(RegexTest, ExtractCollectsMatchesWithSeparatorAndCount)
{
    EXPECT_EQ(RegexExtract("a1 B2 c3", "[a-z]\\d", ",", 0), "a1,B2,c3");
    EXPECT_EQ(RegexExtract("a1 B2 c3", "[a-z]\\d", ",", 2), "a1,B2");
    EXPECT_EQ(RegexExtract("line1\nline2", "^line\\d$", "|", 0), "line1|line2");
    EXPECT_EQ(RegexExtract("", "x", ",", 0), "");
    EXPECT_EQ(RegexExtract("abc", "x*", "", 0), "") << "empty matches must not loop";
    EXPECT_EQ(RegexExtract("abc", "(", "", 0), "");
}

TEST(RegexTest, FindsTheFirstAddressLikeWord)
{
    struct Case {
        const char* text;
        const char* address;
    };
    const Case cases[] = {
        {"From: John <john.smith@example.com>", "john.smith@example.com"},
        {"a-b_c&d@my-host_x.co.uk and x@y.z", "a-b_c&d@my-host_x.co.uk"},
        {"no address here", ""},
        {"user@localhost", ""},
        {"from: j\xc3\xb6rg <j\xc3\xb6rg@sender.test>", "j\xc3\xb6rg@sender.test"},
        {"from: <\xc3\xb6la@sender.test>", "\xc3\xb6la@sender.test"},
        {"from: \xe9ric@sender.test", "\xe9ric@sender.test"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindEmailAddress(c.text), c.address) << c.text;
    }
}

TEST(RegexTest, CharacterClassChecks)
{
    EXPECT_TRUE(IsEmailCharacters("user.name+tag@example-host.com"));
    EXPECT_FALSE(IsEmailCharacters("user name@example.com"));
    EXPECT_FALSE(IsEmailCharacters(""));
    EXPECT_TRUE(IsDigits("0123"));
    EXPECT_FALSE(IsDigits(""));
    EXPECT_FALSE(IsDigits("12a"));
    EXPECT_FALSE(IsDigits("12\n"));
}

TEST(RegexTest, CatastrophicPatternGivesUpQuickly)
{
    const Regex hostile("(a+)+$");
    ASSERT_TRUE(hostile.IsValid());
    EXPECT_FALSE(hostile.IsMatch(std::string(5000, 'a') + "!"));
    // The match limit caps the backtracking: the work no longer explodes
    // with the length of the text.
    const auto work = [&hostile](size_t n) { (void)hostile.IsMatch(std::string(n, 'a') + "!"); };
    EXPECT_LT(testsupport::GrowthFactor(work, 1250), testsupport::kLinearGrowthLimit);
}

TEST(RegexTest, InvalidPatternReportsItsError)
{
    const Regex broken("[a-");
    EXPECT_FALSE(broken.IsValid());
    EXPECT_FALSE(broken.GetError().empty());
    EXPECT_FALSE(broken.IsMatch("a"));
}

TEST(RegexTest, SearchFromAPosition)
{
    const Regex word("\\w+");
    const auto first = word.Search("ab cd", 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start, 0u);
    EXPECT_EQ(first->end, 2u);
    const auto second = word.Search("ab cd", first->end);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->start, 3u);
    EXPECT_FALSE(word.Search("ab", 3));
}

TEST(RegexTest, ManyGroupsStillReportTheWholeMatch)
{
    std::string pattern;
    for (int i = 0; i < 40; ++i) {
        pattern += "(x)";
    }
    const Regex groups(pattern);
    const auto match = groups.Search("ab" + std::string(40, 'x'));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start, 2u);
    EXPECT_EQ(match->end, 42u);
}

// With kCharacters a pattern and a text are UTF-8 and match by character;
// a byte of no character in the text matches nothing but never keeps the
// pattern from matching elsewhere, nor makes the search fail or throw.
TEST(RegexTest, CharactersModeMatchesCharactersAndSurvivesBrokenBytes)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool bytes;       // the match without kCharacters
        bool characters;  // with it
    };
    const Case cases[] = {
        {"Kr.ger", "Kr\xC3\xBCger", false, true},
        {"Kr..ger", "Kr\xC3\xBCger", true, false},
        {"Gr[\xC3\xBCu]nkohl", "Gr\xC3\xBCnkohl", false, true},
        {"Gr[\xC3\xBCu]nkohl", "Grunkohl", true, true},
        {"Gr[\xC3\xBCu]nkohl", "Gr\xC3nkohl", true, false},
        {"Sp[^a]tzle", "Sp\xC3\xA4tzle", false, true},
        {"(M\xC3\xBCller|Meier)", "Herr M\xC3\xBCller", true, true},
        {"^.{5}$", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6", false, true},
        {"\xF0\x9F\x98\x80+", "sale \xF0\x9F\x98\x80\xF0\x9F\x98\x80", true, true},
        // Broken bytes: no error, and the pattern is found past them.
        {"sale", "\xFF\xC3 sale \xED\xA0\x80", true, true},
        {"a.b", "a\xFF" "b", true, false},
        {"\\w+", "\xC3", false, false},
        // Letters and digits of every script are letters and digits.
        {"Gem\\wse", "Gem\xC3\xBCse", false, true},
        {"\\bK\\w+n\\b", "K\xC3\xB6ln", false, true},
        {"\\bln\\b", "K\xC3\xB6ln", true, false},
        {"a\\Wb", "a\xC3\xBC" "b", false, false},
        {"^\\w+$", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", false, true},
        {"[[:alpha:]]{3}", "\xC3\xA9t\xC3\xA9", false, true},
        {"\\d", "\xD9\xA3", false, true},
        {"[\\x80-\\xFF]", "\xFC", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Regex bytes(c.pattern);
        const Regex characters(c.pattern, Regex::kCharacters);
        ASSERT_TRUE(bytes.IsValid());
        ASSERT_TRUE(characters.IsValid()) << characters.GetError();
        EXPECT_EQ(bytes.IsMatch(c.text), c.bytes) << c.text;
        EXPECT_EQ(characters.IsMatch(c.text), c.characters) << c.text;
    }
    EXPECT_FALSE(Regex("M\xFCller", Regex::kCharacters).IsValid()) << "a pattern that is no UTF-8";
    EXPECT_TRUE(Regex("M\xFCller").IsValid());
}
