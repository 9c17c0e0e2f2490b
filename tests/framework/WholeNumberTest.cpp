// Whole numbers from outside: the plain form only, read as the number they
// are within the range of their use.

#include "framework/WholeNumber.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace {

struct Case {
    std::string text;
    std::optional<int> asInt;    // read as any int
    std::optional<int> asCount;  // read from 0 up
};

TEST(WholeNumberTest, ReadsThePlainFormOnlyAndNeverWraps)
{
    const Case cases[] = {
        {"0", 0, 0},
        {"7", 7, 7},
        {"42", 42, 42},
        {"-3", -3, std::nullopt},
        {"2147483647", INT_MAX, INT_MAX},
        {"-2147483648", INT_MIN, std::nullopt},
        // Beyond an int: none is the number it would wrap round to.
        {"2147483648", std::nullopt, std::nullopt},
        {"-2147483649", std::nullopt, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt},
        {"4294967298", std::nullopt, std::nullopt},
        {"4294967300", std::nullopt, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"18446744073709551618", std::nullopt, std::nullopt},
        {"99999999999999999999999999999", std::nullopt, std::nullopt},
        // Other written forms of a number are none.
        {"-0", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {"+0", std::nullopt, std::nullopt},
        {"03", std::nullopt, std::nullopt},
        {"00", std::nullopt, std::nullopt},
        {"-03", std::nullopt, std::nullopt},
        {" 3", std::nullopt, std::nullopt},
        {"3 ", std::nullopt, std::nullopt},
        {"\t3", std::nullopt, std::nullopt},
        {"3\r\n", std::nullopt, std::nullopt},
        {"- 3", std::nullopt, std::nullopt},
        {"1 000", std::nullopt, std::nullopt},
        // Digits of other scripts: Arabic-Indic three, fullwidth three.
        {"\xd9\xa3", std::nullopt, std::nullopt},
        {"1\xd9\xa3", std::nullopt, std::nullopt},
        {"\xef\xbc\x93", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"--3", std::nullopt, std::nullopt},
        {"+-3", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"3abc", std::nullopt, std::nullopt},
        {std::string("3\0", 2), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WholeNumber::ReadInt(c.text), c.asInt) << '"' << c.text << '"';
        EXPECT_EQ(WholeNumber::ReadCount(c.text), c.asCount) << '"' << c.text << '"';
    }
}

TEST(WholeNumberTest, TellsAPlainNumberBeyondAnIntFromAnotherForm)
{
    for (const char* plain : {"0", "-1", "4294967298", "9223372036854775808"}) {
        EXPECT_TRUE(WholeNumber::IsPlain(plain)) << plain;
    }
    for (const char* other : {"", "-0", "+5", "03", " 3", "\xd9\xa3", "-", "1.0"}) {
        EXPECT_FALSE(WholeNumber::IsPlain(other)) << other;
    }
}

TEST(WholeNumberTest, KeepsANumberWithinTheRangeOfItsUse)
{
    EXPECT_EQ(WholeNumber::Read("0", 0, 5), 0);
    EXPECT_EQ(WholeNumber::Read("5", 0, 5), 5);
    EXPECT_EQ(WholeNumber::Read("6", 0, 5), std::nullopt);
    EXPECT_EQ(WholeNumber::Read("-1", 0, 5), std::nullopt);
    EXPECT_EQ(WholeNumber::Read("-1", -1, 5), -1);
    EXPECT_EQ(WholeNumber::Read("65535", 1, 65535), 65535);
    EXPECT_EQ(WholeNumber::Read("65536", 1, 65535), std::nullopt);
    // 2^32 plus a number in range is out of range, not that number.
    EXPECT_EQ(WholeNumber::Read("4294967321", 1, 65535), std::nullopt);
    EXPECT_EQ(WholeNumber::ReadId("0"), std::nullopt);
    EXPECT_EQ(WholeNumber::ReadId("1"), 1);
    EXPECT_EQ(WholeNumber::ReadId("4294967298"), std::nullopt);
}

}  // namespace
