// Keys and offsets from requests: numbers from 0 up in their plain form, or
// Base64 of one.

#include "web/AdminPage.h"

#include <gtest/gtest.h>

namespace {

// Opens the protected reader to the test.
struct Reader : AdminPage {
    using AdminPage::ReadNumber;
};

TEST(ReadNumberTest, AcceptsStrictDecimalsAndBase64OfThem)
{
    const struct {
        const char* text;
        int value;
    } good[] = {{"0", 0}, {"42", 42}, {"999999999", 999999999}, {"2147483647", 2147483647}, {"MTIz", 123}, {"NTA=", 50}};
    for (const auto& c : good) {
        int value = -1;
        EXPECT_TRUE(Reader::ReadNumber(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(ReadNumberTest, RefusesEverythingElse)
{
    // Empty, signs, leading zeros, blanks, SQL, too big for an int (never
    // wrapped onto a small id), Base64 of a word, of a number with a tail,
    // of a signed or a too big number, broken Base64.
    for (const char* text : {"", "-", "+", "+7", "-3", "-0", "07", " 1", "1 ", "1;DROP TABLE x", "1 OR 1=1", "0x10",
                             "1e3", "9999999999", "2147483648", "4294967298", "4294967300", "YWJj", "MTIzYQ==", "Kzc=",
                             "NDI5NDk2NzMwMA==", "MTI*", "MTIz=", "=MTI", "OQ==junk", "OA", "OR==", "MTIz\n"}) {
        int value = 7;
        EXPECT_FALSE(Reader::ReadNumber(text, value)) << text;
    }
}

}  // namespace
