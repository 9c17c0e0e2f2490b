/*
 * Checks how bytes in a named charset become UTF-16, including what malformed input turns into.
 * The table-driven tests hand rows of charset, bytes and expected text to ExpectConversions, which
 * calls ConvertToUnicode and compares both sides as hex dumps from Units. DetectBom is also
 * checked by itself, and a last sweep feeds one long byte string to a list of decoders and bounds
 * only the size of the output.
 */
#include "mail/CharsetConversion.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct CharsetCase {
    const char* charset;
    // A string built from a plain literal stops at its first NUL, so rows with zero bytes pass an
    // explicit length; FF FE 00 00 without its 4 would be just FF FE.
    std::string bytes;
    std::u16string expected;
};

// Hex dump of UTF-16 units, so a failing case shows the code points.
std::string Units(const std::u16string& text)
{
    std::string dump;
    // Four hex digits, a space and the terminating NUL take 6 bytes, and a 16-bit unit can't need
    // a fifth digit.
    char unit[8];
    for (char16_t c : text) {
        snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
        dump += unit;
    }
    return dump;
}

void ExpectConversions(const std::vector<CharsetCase>& cases, bool detectBom)
{
    for (const CharsetCase& c : cases) {
        // EXPECT_EQ doesn't stop the loop, so one run reports every failing row. DecodeLatin1
        // makes one unit of each byte, which lets Units print the raw input: C3 A9 shows as 00C3
        // 00A9.
        EXPECT_EQ(Units(ConvertToUnicode(c.charset, c.bytes, detectBom)), Units(c.expected))
            << "charset '" << c.charset << "', bytes " << Units(DecodeLatin1(c.bytes));
    }
}

// C3 A9 shows which decoder a name led to: UTF-8 makes it the single unit 00E9, the Latin-1
// fallback gives 00C3 00A9. DD does the same for the l5 rows, being U+0130 there and U+043D in
// iso-8859-5.
TEST(CharsetConversionTest, NamesAreTrimmedFoldedAndUnknownOnesReadAsLatin1)
{
    ExpectConversions(
        {
            {" UTF-8 ", "\xC3\xA9", u"\u00E9"},
            {"Utf8", "\xC3\xA9", u"\u00E9"},
            {"\tutf-8\r\n", "\xC3\xA9", u"\u00E9"},
            {"unicode-1-1-utf-7", "+AGE-", u"a"},
            {"UNICODE-2-0-UTF-8", "\xE2\x82\xAC", u"\u20AC"},
            {"x-unknown", "\xC3\xA9", u"\u00C3\u00A9"},
            {"", "\xE9", u"\u00E9"},
            // Too short to hold a name after the prefix: unknown.
            {"unicode-", "\xC3\xA9", u"\u00C3\u00A9"},
            {"unicode-utf8", "\xC3\xA9", u"\u00C3\u00A9"},
            // A name in two rows keeps the later one.
            {"l5", "\xDD", u"\u0130"},
            {"csisolatin5", "\xDD", u"\u0130"},
            {"iso-8859-5", "\xDD", u"\u043D"},
        },
        false);
}

// Without detection, utf-16 reads big-endian, so FF FE 41 00 comes out as FFFE 4100, while
// utf-16le drops FF FE and gives A. Under utf-16le FF FE 00 00 keeps its U+FEFF, since those four
// bytes read as the UTF-32LE mark and not as the decoder's own.
TEST(CharsetConversionTest, ByteOrderMarks)
{
    struct BomCase {
        std::string bytes;
        ByteOrderMark mark;
    };
    // The UTF-32LE mark begins with the UTF-16LE mark, so the longer one has to win when all four
    // bytes are there; FF FE 00 falls back to UTF-16LE.
    const BomCase marks[] = {
        {"\x2B\x2F\x76\x38", ByteOrderMark::Utf7},
        {"\xEF\xBB\xBF", ByteOrderMark::Utf8},
        {"\xFF\xFE", ByteOrderMark::Utf16LE},
        {"\xFE\xFF", ByteOrderMark::Utf16BE},
        {std::string("\xFF\xFE\x00\x00", 4), ByteOrderMark::Utf32LE},
        {std::string("\x00\x00\xFE\xFF", 4), ByteOrderMark::Utf32BE},
        {std::string("\xFF\xFE\x00", 3), ByteOrderMark::Utf16LE},
        {"\xEF\xBB", ByteOrderMark::None},
        {"\xFF", ByteOrderMark::None},
        {"", ByteOrderMark::None},
        {"+/v9", ByteOrderMark::None},
    };
    for (const BomCase& c : marks) {
        EXPECT_EQ(DetectBom(c.bytes), c.mark) << Units(DecodeLatin1(c.bytes));
    }

    // With detection on the mark wins over the name.
    ExpectConversions(
        {
            {"iso-8859-1", "\xEF\xBB\xBF\x41", u"A"},
            {"big5", std::string("\xFF\xFE\x41\x00", 4), u"A"},
            {"", std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8), u"A"},
            {"", std::string("\xFE\xFF\x00\x41", 4), u"A"},
            {"", "\x2B\x2F\x76\x38+AGE-", u"a"},
        },
        true);
    // Without detection each Unicode decoder skips only its own mark.
    ExpectConversions(
        {
            {"utf-8", "\xEF\xBB\xBF\x41", u"A"},
            {"iso-8859-1", "\xEF\xBB\xBF", u"\u00EF\u00BB\u00BF"},
            {"utf-16", std::string("\xFF\xFE\x41\x00", 4), u"\uFFFE\u4100"},
            {"utf-16le", std::string("\xFF\xFE\x41\x00", 4), u"A"},
            {"utf-16le", std::string("\xFF\xFE\x00\x00", 4), std::u16string(u"\uFEFF\0", 2)},
        },
        false);
}

// A value is put together from payload bits: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. The
// four-byte and five-byte sequences are consumed whole and yield one U+FFFD, not a surrogate pair.
// An ASCII byte that breaks a sequence survives, so C3 41 gives U+FFFD and A.
TEST(CharsetConversionTest, Utf8)
{
    ExpectConversions(
        {
            {"utf-8", "\xC3\xA9", u"\u00E9"},
            {"utf-8", "\xE2\x82\xAC", u"\u20AC"},
            {"utf-8", "\xF0\x9F\x98\x80", u"\uFFFD"},
            {"utf-8", "\xC3\x41", u"\uFFFDA"},
            {"utf-8", "a\xC3", u"a\uFFFD"},
            {"utf-8", "\xC0\x80", std::u16string(1, u'\0')},
            {"utf-8", "\xE0\x80\xAF", u"/"},           // overlong forms pass
            {"utf-8", "\xED\xA0\x80", u"\xD800"},      // so do surrogate values
            {"utf-8", "\x80\xBF\xFE\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
            {"utf-8", "\xE2\x82\xFEx", u"\uFFFDx"},    // 0xFE is eaten by the broken character
            {"utf-8", "\xF8\x88\x80\x80\x80z", u"\uFFFDz"},
        },
        false);
}

// A UTF-7 run is Base64 over 16-bit units: A, G, E are 0, 6, 4, or 000000 000110 000100, whose
// first 16 bits are 0x0061 and whose last 2 are dropped. UTF-16 surrogates pass through as they
// are, but the UTF-32 value 0x1F600 doesn't fit one unit and becomes U+FFFD. A partial unit at the
// end also gives one U+FFFD.
TEST(CharsetConversionTest, Utf7Utf16AndUtf32)
{
    ExpectConversions(
        {
            {"utf-7", "Hi +AGE-!", u"Hi a!"},
            {"utf-7", "+-", u"+"},
            {"utf-7", "a+", u"a"},
            {"utf-7", "+ZeVnLIqe-", u"\u65E5\u672C\u8A9E"},
            {"utf-7", "+AGE.", u"a."},   // the run ends at any other byte, which is kept
            {"utf-7", "+AGEA", u"a"},    // a run reaching the end drops its spare bits
            {"utf-16be", std::string("\x00\x41\xD8\x3D\xDE\x00", 6), u"A\xD83D\xDE00"},
            {"utf-16le", std::string("\x41\x00\x42", 3), u"A\uFFFD"},
            {"unicodefffe", std::string("\x20\xAC", 2), u"\u20AC"},
            {"utf-32be", std::string("\x00\x01\xF6\x00", 4), u"\uFFFD"},
            {"utf-32", std::string("\x00\x00\x20\xAC\x00", 5), u"\u20AC\uFFFD"},
            {"utf-32le", std::string("\xAC\x20\x00\x00", 4), u"\u20AC"},
        },
        false);
}

// us-ascii clears the top bit: E9 & 7F = 69, an i. iso-8859-1 maps 0x80 straight to U+0080, where
// windows-1252 has the euro sign.
TEST(CharsetConversionTest, SingleByteCodePages)
{
    ExpectConversions(
        {
            {"iso-8859-1", "\x80\xE9", u"\u0080\u00E9"},
            {"iso-8859-2", "\xB1", u"\u0105"},
            {"iso-8859-3", "\xA5", u"\uFFFD"},  // undefined in the code page
            {"iso-8859-7", "\xE1", u"\u03B1"},
            {"iso-8859-8", "\xE0", u"\u05D0"},
            {"tis-620", "\xA1\x80", u"\u0E01\u20AC"},
            {"iso-8859-15", "\xA4", u"\u20AC"},
            {"iso-8859-16", "\xA1", u"\u0104"},
            {"windows-1250", "\x8A", u"\u0160"},
            {"windows-1251", "\xC0", u"\u0410"},
            {"windows-1252", "\x80\x81", u"\u20AC\uFFFD"},
            // windows-1253 to 1258 read with the windows-1252 table.
            {"windows-1253", "\xE1", u"\u00E1"},
            {"cp1256", "\xC7", u"\u00C7"},
            {"windows-1258", "\x80", u"\u20AC"},
            {"us-ascii", "\xE9\x41", u"\u0069A"},
            {"cp437", "\x80\xB0", u"\u00C7\u2591"},
            {"cp866", "\x80", u"\u0410"},
            {"ibm424", "\x41", u"\u05D0"},
            {"koi8-r", "\xC1", u"\u0430"},
            {"koi8-ru", "\xA4", u"\u0454"},
            {"macintosh", "\x0A\x41\x80\x7F", u"\uFFFDA\u00C4\uFFFD"},
            {"x-mac-cyrillic", "\x80", u"\u0410"},
            {"x-mac-hebrew", "\x81\xA6\xA8\xC2\xE0\xFF", u"\u0BA9\u20AA)\uF89B\u05D0|"},
            {"x-mac-hebrew", "\x1F\xA1", u"\uFFFD!"},
        },
        false);
}

// A bad GBK pair gives one '?' for both bytes, but a zero trail byte is kept and its lead
// vanishes. HZ carries the pairs with their top bits off, so VP, 56 50, is looked up as D6 D0.
TEST(CharsetConversionTest, ChineseAndKoreanCodePages)
{
    // A user-defined Big5 row has 157 cells, 63 for trails 40 to 7E and 94 for A1 to FE. So FE FE
    // is E000 + 4 * 157 + 156 = E310, and 8E 40 follows at E311.
    ExpectConversions(
        {
            {"gb2312", "\x80", u"\u20AC"},
            {"gbk", "\xB0\xA1", u"\u554A"},
            {"gbk", "\x81\x40", u"\u4E02"},
            {"gbk", "\x81\x7F" "a", u"?a"},
            {"gbk", "\xFF", u"?"},
            {"gbk", "a\x81", u"a?"},
            {"gbk", std::string("\x81\x00", 2), std::u16string(1, u'\0')},
            {"gbk", "\xFE\x50\x81\x30", u"??"},
            {"gbk", "\xAA\xA1", u"?"},  // user-defined area: not mapped
            {"hz-gb-2312", "~{VPND~}", u"\u4E2D\u6587"},
            {"hz-gb-2312", "~~", u"~"},
            {"hz-gb-2312", "a~\nb", u"ab"},
            {"hz-gb-2312", "~x", u"~x"},
            {"hz-gb-2312", "~{V\x01~}", u"V\x01"},
            {"hz-gb-2312", "~{V", u"V"},
            {"hz-gb-2312", "~{~~~}", u"?"},  // would be lead 0xFE, outside the table
            {"big5", "\xA4\x40", u"\u4E00"},
            {"big5", "\xA3\xE1", u"\u20AC"},
            {"big5", "\x80\xFF", u"\u0080?"},
            {"big5", "\xA4\x80", u"?"},
            // User-defined areas go to the private-use area as Windows maps them.
            {"big5", "\xFA\x40\x81\x40\x8E\x40\xC6\xA1\xC8\xFE\xFE\xFE", u"\uE000\uEEB8\uE311\uF6B1\uF848\uE310"},
            {"korean", "\x5C", u"\u20A9"},
            {"ks_c_5601-1987", "\xB0\xA1\x81\x41", u"\uAC00\uAC02"},
            {"ksc5601", "\x81\x40", u"?"},
        },
        false);
}

// ISO-2022 escapes load character sets into slots: ESC $ ) C puts the Korean set in G1, 0E
// switches to it and 0F goes back to G0. In euc-jp the top bits are set instead, so B0 A1 is the
// same cell as 30 21.
TEST(CharsetConversionTest, JapaneseAndIso2022)
{
    // Shift_JIS packs two rows into a lead byte: 82 covers rows 3 and 4, and trail A0, being 9F or
    // above, picks row 4, cell 2, U+3042. A lead byte cut off by the end gives U+3F00 here, but
    // half a pair in iso-2022-jp gives nothing.
    ExpectConversions(
        {
            {"shift_jis", "\x82\xA0", u"\u3042"},
            {"sjis", "\xB1", u"\uFF71"},
            {"shift_jis", "\x8E\x40", u"\u3F00"},
            {"shift_jis", "\xE0\x41", u"\uF8F0A"},
            {"shift_jis", "\x87\x40", u"\u2460"},      // NEC row 13
            {"shift_jis", "\x81\x5F", u"\uFF3C"},      // as code page 932 maps it
            {"shift_jis", "\x85\x40", u"\u30FB"},      // empty cell
            {"shift_jis", "\x80\x41", u"\u3F00"},      // lead 0x80 lies before the first row
            {"shift_jis", "\x82", u"\u3F00"},
            {"iso-2022-jp", "\x1B$B\x30\x21\x1B(B", u"\u4E9C"},
            {"iso-2022-jp", "\x1B(J\x5C", u"\u00A5"},
            {"iso-2022-jp", "\x1B(I\x31", u"\uFF71"},
            {"iso-2022-jp", "\x1B$)C\x0E\x30\x21\x0F\x41", u"\uAC00A"},
            {"iso-2022-jp", "\x1B$B\x30\x1B(BA", u"\u3F00A"},  // a broken pair leaves the escape
            {"iso-2022-jp", "\x1B$B\x30", u""},
            {"iso-2022-jp", "\x1B(@A", u"\u3F00"},             // unknown set: invalid in G0
            {"iso-2022-jp", "\x1B$((B\x41", u"A"},              // too long to be a key; lands in G2
            {"iso-2022-jp", "\x1BN\xB1\xB1", u"\u3F00\uFF71"},  // single shift to the empty G2
            {"iso-2022-jp", "\x1B", u""},
            {"iso-2022-jp", "\x85 \x7F", u"\u0085 \u007F"},
            {"euc-jp", "\xB0\xA1", u"\u4E9C"},
            {"euc-jp", "\x8E\xB1", u"\uFF71"},
            {"euc-jp", "\x8F", u"\u008F"},
            {"euc-jp", "\x1B\xB0", u"\x1B\uF8F0"},
            {"euc-kr", "\xB0\xA1", u"\uAC00"},
            {"euc-kr", "\xFF\xA1", u"\uF8F0"},  // lead outside the 94 rows
            {"euc-kr", "\xA0", u"\uF8F0"},
            {"iso-2022-kr", "\x1B$)C\x0E\x30\x21\x0F", u"\x1B$)C\x0E\x30\x21\x0F"},
        },
        false);
}

TEST(CharsetConversionTest, EveryByteOfEveryCharsetDecodesWithoutFault)
{
    // Every byte pair through every decoder: sanitizers catch any read past
    // a table.
    std::string bytes;
    // The counters are int because an 8-bit one would wrap before reaching 256. All pairs go into
    // one string, so shift state left by one carries into those after it.
    for (int lead = 0; lead < 256; ++lead) {
        for (int trail = 0; trail < 256; ++trail) {
            bytes.push_back(static_cast<char>(lead));
            bytes.push_back(static_cast<char>(trail));
        }
    }
    // A decoder added later is swept only once its name joins this list.
    for (const char* charset : {"utf-7", "utf-8", "utf-16", "utf-32le", "us-ascii", "x-mac-hebrew", "gbk",
                                "hz-gb-2312", "big5", "korean", "euc-kr", "iso-2022-jp", "euc-jp", "shift_jis"}) {
        const std::u16string text = ConvertToUnicode(charset, bytes, false);
        EXPECT_LE(text.size(), bytes.size()) << charset;
    }
}

}  // namespace
