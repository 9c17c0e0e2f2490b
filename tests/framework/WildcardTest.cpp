#include "framework/Wildcard.h"
#include "tests/support/WorkGrowth.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

TEST(WildcardTest, MatchesTheWholeTextWithStarAndQuestionMark)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        // anchored at both ends
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "xabc", false},
        {"", "", true},
        {"", "a", false},
        // "*": any run, the empty one included
        {"a*c", "abc", true},
        {"a*c", "ac", true},
        {"a*c", "abcd", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"**", "", true},
        {"a**", "a", true},
        {"abc*", "abc", true},
        {"*c", "", false},
        // "?": exactly one byte
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"ab?", "ab", false},
        {"?*", "", false},
        {"?*", "x", true},
        {"???", "ab", false},
        // case and the pattern characters in the text
        {"abc", "ABC", false},
        {"A*", "abc", false},
        {"a?", "a*", true},
        {"a*", "a?", true},
        // later stars must be able to take back what earlier ones skipped
        {"a*bc", "abcbc", true},
        {"*aab", "aaab", true},
        {"*ab*cd*", "xxabyycdzz", true},
        {"*ab*cd", "abcdcd", true},
        {"a*b*c", "acb", false},
        {"*.*", "a.b", true},
        {"*.*", "ab", false},
        // list entries as the caches use them
        {"*@example.com", "user@example.com", true},
        {"*@example.com", "user@example.com.evil", false},
        {"user@*.example.com", "user@mx.example.com", true},
        {"user@*.example.com", "user@example.com", false},
        {"192.168.?.*", "192.168.1.20", true},
        {"192.168.?.*", "192.168.10.20", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Wildcard(c.pattern, c.text).IsMatch(), c.match) << c.pattern << " / " << c.text;
        EXPECT_EQ(Wildcard::Match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    }
}

TEST(WildcardTest, ComparesBytesNotCharacters)
{
    const std::string text("caf\xC3\xA9\0x", 7);
    EXPECT_TRUE(Wildcard::Match(std::string("caf??\0?", 7), text));
    EXPECT_FALSE(Wildcard::Match("caf?", text));
}

TEST(WildcardTest, PathologicalPatternsFinishFast)
{
    // A backtracking matcher takes exponential time on these, and a
    // recursive one runs out of stack on the long texts.
    std::string manyStars;
    for (int i = 0; i < 30; ++i) {
        manyStars += "*a";
    }
    const std::string longRun(200000, 'a');
    EXPECT_FALSE(Wildcard::Match(manyStars + "*b", longRun));
    EXPECT_TRUE(Wildcard::Match(manyStars + "*", longRun));
    EXPECT_FALSE(Wildcard::Match("*a?*?*?*?*?*?*?*?*?*b", std::string(20000, 'a')));
    EXPECT_TRUE(Wildcard::Match("*", longRun));
    EXPECT_TRUE(Wildcard::Match(longRun, longRun));
    EXPECT_FALSE(Wildcard::Match(std::string(100000, '?'), longRun));

    const auto work = [&manyStars](size_t n) { (void)Wildcard::Match(manyStars + "*b", std::string(n, 'a')); };
    EXPECT_LT(testsupport::GrowthFactor(work, 200000), testsupport::kLinearGrowthLimit);
}
