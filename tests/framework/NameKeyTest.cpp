#include "framework/NameKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NameKeyTest, NamesAReaderTakesForOneAnotherHaveOneKey)
{
    struct Case {
        const char* a;
        const char* b;
        bool alike;
    };
    const Case cases[] = {
        {"admin", "\u0430dmin", true},                      // Cyrillic a
        {"admin", "\uFF41\uFF44\uFF4D\uFF49\uFF4E", true},  // fullwidth
        {"admin", "adm\u0131n", true},                      // dotless i
        {"admin", "ADM\u0130N", true},                      // capital dotted I
        {"admin", "ADMIN", true},
        {"admin", "adrnin", true},  // rn for m
        {"\u00E9mile", "\u00C9MILE", true},
        {"\u00E9mile", "e\u0301mile", true},  // decomposed
        {"stra\u00DFe", "STRASSE", true},     // full folding
        {"alice", "\u0430lice", true},
        // Look-alikes that differ in case as well.
        {"user0", "userO", true},
        {"user0", "usero", true},
        {"\u13A0", "D", true},  // Cherokee A
        {"\u13A0", "d", true},
        {"admin", "admins", false},
        {"\u00E9mile", "emile", false},
        {"alice", "alicia", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameKey::LookAlike(c.a, c.b), c.alike) << c.a << " / " << c.b;
    }
}

// More dots above than a name may have characters, and a name as long as
// one may be, of a character that takes three rounds to settle.
constexpr int kDots = 70;
constexpr size_t kLongestName = 64;

TEST(NameKeyTest, TheKeyOfAKeyIsTheKey)
{
    std::string dotted = "i";
    for (int dots = 0; dots < kDots; ++dots) {
        dotted += "\u0307";
    }
    const std::string longest(kLongestName, '%');
    for (const std::string& name : std::vector<std::string>{"user0", "userO", "\u13A0", "D", "ADM\u0130N", "stra\u00DFe", "adrnin", "\u00C9MILE",
                                   "\uFF41\uFF44\uFF4D\uFF49\uFF4E", "\u0301", "I1l|", "\u13A0\u13A1\u13A2",
                                   "\u0392\u0392", dotted.substr(0, 1 + 9 * 2), dotted, "x" + dotted + "y", longest}) {
        const std::string key = NameKey::Of(name);
        EXPECT_EQ(NameKey::Of(key), key) << name;
    }
    // However many dots follow, the name looks like the one with one dot.
    EXPECT_TRUE(NameKey::LookAlike(dotted, "i\u0307"));
    EXPECT_TRUE(NameKey::LookAlike(dotted.substr(0, 1 + 9 * 2), "i"));
}

TEST(NameKeyTest, TheInitialIsTheFirstCharacterInUpperCase)
{
    EXPECT_EQ(NameKey::Initial("mary"), "M");
    EXPECT_EQ(NameKey::Initial("\u0438\u0440\u0438\u043D\u0430"), "\u0418");
    EXPECT_EQ(NameKey::Initial("\u00E9mile"), "\u00C9");
    EXPECT_EQ(NameKey::Initial("\U0001D49Cx"), "\U0001D49C");  // beyond the first plane
    EXPECT_EQ(NameKey::Initial("7up"), "7");
    EXPECT_EQ(NameKey::Initial(""), "");
}

}  // namespace
