// Keys and offsets from requests: strict decimal integers or Base64 of one.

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
    } good[] = {{"0", 0}, {"42", 42}, {"+7", 7}, {"-3", -3}, {"999999999", 999999999}, {"MTIz", 123}, {"NTA=", 50}};
    for (const auto& c : good) {
        int value = -1;
        EXPECT_TRUE(Reader::ReadNumber(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(ReadNumberTest, RefusesEverythingElse)
{
    // Empty, signs alone, blanks, SQL, too long to fit, Base64 of a word or
    // of a number with a tail, broken Base64.
    for (const char* text : {"", "-", "+", " 1", "1 ", "1;DROP TABLE x", "1 OR 1=1", "0x10", "1e3", "9999999999",
                             "YWJj", "MTIzYQ==", "MTI*", "MTIz=", "=MTI"}) {
        int value = 7;
        EXPECT_FALSE(Reader::ReadNumber(text, value)) << text;
    }
}

}  // namespace
