/*
 * Checks how transfer encoding names map to codes and how each decoder treats regular, damaged and
 * cut-off input. The decoders are tested directly first, then through the function that picks one
 * by code.
 */
#include "mail/parser/TransferEncoding.h"

#include <gtest/gtest.h>
#include <string>

using namespace MailParser;

namespace {

// Holds strings, not char pointers, because decoded output may contain a zero byte, as one
// uuencode row does.
struct Case {
    std::string input;
    std::string expected;
};

// Blanks around a name and its case are ignored, but a blank inside makes it unknown. Several
// names share one code, so writing a code back need not give the name that was read: "uuencode"
// returns as "x-uuencode".
TEST(TransferEncodingTest, NamesAndCodes)
{
    struct NameCase {
        const char* text;
        TransferEncoding encoding;
    };
    const NameCase cases[] = {
        {"7bit", TransferEncoding::SevenBit},
        {" 8BIT\r\n", TransferEncoding::EightBit},
        {"binary", TransferEncoding::EightBit},
        {"", TransferEncoding::EightBit},
        {" \t", TransferEncoding::EightBit},
        {"Quoted-Printable", TransferEncoding::QuotedPrintable},
        {"\tbase64 ", TransferEncoding::Base64},
        {"x-uuencode", TransferEncoding::Uuencode},
        {"X-UUE", TransferEncoding::Uuencode},
        {"uuencode", TransferEncoding::Uuencode},
        {"x-custom", TransferEncoding::Unknown},
        {"base 64", TransferEncoding::Unknown},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(ParseTransferEncoding(c.text), c.encoding) << c.text;
    }
    EXPECT_STREQ(TransferEncodingName(TransferEncoding::QuotedPrintable), "quoted-printable");
    EXPECT_STREQ(TransferEncodingName(TransferEncoding::Uuencode), "x-uuencode");
    EXPECT_STREQ(TransferEncodingName(TransferEncoding::Unknown), "unknown");
}

// An '=' without two hex digits after it stays as text. One CRLF at the very end is dropped, while
// those between lines remain.
TEST(TransferEncodingTest, QuotedPrintable)
{
    const Case cases[] = {
        {"a=3Db", "a=b"},
        {"=e9=E9", "\xE9\xE9"},
        {"a =\r\nb", "a b"},
        {"a= \t\r\nb", "ab"},        // blanks before a soft line break
        {"x=\r\n", "x"},
        {"=4G", "=4G"},
        {"=", "="},
        {"a=3", "a=3"},
        {"==41", "=A"},              // the second '=' is read afresh
        {"tab\t\r\nnext", "tab\r\nnext"},
        {"end  ", "end  "},          // trailing blanks at the very end stay
        {"a  b", "a  b"},
        {"line\r\n", "line"},
        {"one\r\ntwo\r\n", "one\r\ntwo"},
        {"lone\rcr\nlf", "lone\rcr\nlf"},
        {"\r\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeQuotedPrintable(c.input), c.expected) << c.input;
    }
}

// Characters outside the alphabet are skipped, and a last group with fewer than four characters
// gives nothing, as "QUJ" shows.
TEST(TransferEncodingTest, Base64)
{
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QU\r\nJD", "ABC"},
        {"QUJ", ""},
        {"Q===", "\x40"},              // at least one byte per group
        {"QUI=QUJD", "ABABC"},         // decoding goes on after padding
        {"Q!U*J D", "ABC"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeBase64Text(c.input), c.expected) << c.input;
    }
}

// The first character of a line gives the byte count as its code minus 32, so '#' (35) means three
// bytes. Values are cut to six bits: 'b' gives 98 - 32 = 66, which becomes 2, and so the "begin"
// line decodes to two bytes.
TEST(TransferEncodingTest, Uuencode)
{
    const Case cases[] = {
        {"#0V%T\r\n", "Cat"},
        {"#0V%T\r\n`\r\n", "Cat"},     // a grave accent counts nothing
        {" \r\n", ""},
        {"#0V%T", ""},                 // no line end: not decoded
        {"#0V%T\r\n\r\n#0V%T\r\n", "CatCat"},
        {"#0V\r\n", std::string("C`\0", 3)},  // a short line reads as padded with blanks
        {"begin 644 x\r\n", "\x14r"},  // decoded like any other line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeUuencode(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(UudecodeLine("&86)C9&5F"), "abcdef");
    // The count limits the output: '!' means one byte, however much text follows.
    EXPECT_EQ(UudecodeLine("!86)C9&5F"), "a");
}

TEST(TransferEncodingTest, DecodeByCode)
{
    EXPECT_EQ(DecodeTransferEncoding(TransferEncoding::QuotedPrintable, "a=3Db"), "a=b");
    EXPECT_EQ(DecodeTransferEncoding(TransferEncoding::Base64, "QUJD"), "ABC");
    EXPECT_EQ(DecodeTransferEncoding(TransferEncoding::Uuencode, "#0V%T\r\n"), "Cat");
    // These codes return the text unchanged, even where it looks like base64 or quoted-printable,
    // and the final CRLF stays.
    for (TransferEncoding plain : {TransferEncoding::SevenBit, TransferEncoding::EightBit, TransferEncoding::Unknown}) {
        EXPECT_EQ(DecodeTransferEncoding(plain, "QUJD=3D\r\n"), "QUJD=3D\r\n");
    }
}

}  // namespace
