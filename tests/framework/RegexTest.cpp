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
