#include "mail/EncodedWords.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Case {
    std::string_view charset;
    std::string_view text;
    std::u16string_view decoded;
};

}  // namespace

TEST(DecodeEncodedWordsTest, DecodesHeaderValues)
{
    const Case cases[] = {
        // B and Q words; the blank between two words goes, '_' is a space.
        {"", "=?utf-8?B?w6k=?= =?utf-8?Q?_x?=", u"\u00E9 x"},
        {"", "=?utf-8?q?a?==?UTF-8?b?Yg==?=", u"ab"},
        {"", "=?utf-8?Q?a?=\r\n\t =?utf-8?Q?b?=", u"ab"},
        {"", "  =?utf-8?Q?a?=", u"a"},
        // Text between words that is not blank stays, blanks around it too.
        {"", "=?utf-8?Q?a?= b =?utf-8?Q?c?= ", u"a b c "},
        // Plain runs take the message charset, or ISO-8859-1 without one.
        {"", "Re: =?iso-8859-1?q?caf=E9?=", u"Re: caf\u00E9"},
        {"koi8-r", "\xF0\xD2\xC9 =?utf-8?Q?x?=", u"\u041F\u0440\u0438 x"},
        {"koi8-r", "\xF0\xD2\xC9", u"\u041F\u0440\u0438"},
        {"", "caf\xE9", u"caf\u00E9"},
        // A word without a charset takes the message charset.
        {"utf-8", "=??Q?caf=C3=A9?=", u"caf\u00E9"},
        // Unknown charsets decode as ISO-8859-1.
        {"", "=?x-unknown?Q?caf=E9?=", u"caf\u00E9"},
        {"x-unknown", "caf\xE9", u"caf\u00E9"},
        // Broken words stay as plain text.
        {"", "=?utf-8?X?abc?=", u"=?utf-8?X?abc?="},
        {"", "=?utf-8?Qabc?=", u"=?utf-8?Qabc?="},
        {"", "=?utf 8?Q?a?=", u"=?utf 8?Q?a?="},
        {"", "=?QQ?=", u"=?QQ?="},
        {"", "a=?", u"a=?"},
        {"", "=?", u"=?"},
        {"", "=", u"="},
        {"", "", u""},
        // A word without "?=" runs to the end of the text.
        {"", "=?utf-8?Q?caf=C3=A9 x", u"caf\u00E9 x"},
        {"", "=?utf-8?B?w6k=", u"\u00E9"},
        // Base64 digits short of a group of four are dropped.
        {"", "=?utf-8?B?w6k?=", u""},
        {"", "=?utf-8?Q?", u""},
        // A broken word's '=' is plain and the scan resumes after it.
        {"", "==?utf-8?Q?a?=", u"=a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeEncodedWords(c.charset, c.text), c.decoded) << c.text;
    }
}

TEST(SplitEncodedWordsTest, SegmentsKeepTheirCharsetAndKind)
{
    const auto segments = SplitEncodedWords("Re: =?ISO-8859-1?Q?a_b?= =?koi8-r?B?8NLJ?=!");
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].kind, EncodedWordKind::Plain);
    EXPECT_EQ(segments[0].bytes, "Re: ");
    EXPECT_EQ(segments[0].charset, "");
    EXPECT_EQ(segments[1].kind, EncodedWordKind::Q);
    EXPECT_EQ(segments[1].charset, "ISO-8859-1");
    EXPECT_EQ(segments[1].bytes, "a b");
    EXPECT_EQ(segments[2].kind, EncodedWordKind::B);
    EXPECT_EQ(segments[2].charset, "koi8-r");
    EXPECT_EQ(segments[2].bytes, "\xF0\xD2\xC9");
    EXPECT_EQ(segments[3].kind, EncodedWordKind::Plain);
    EXPECT_EQ(segments[3].bytes, "!");
}

// The subject as readers show it: every character kept (a surrogate pair
// beyond U+FFFF), Base64 read to its padding (which never makes a NUL),
// bare UTF-8 as UTF-8. The fingerprint's reading of the same values stays
// as it was.
TEST(DecodeEncodedWordsAsShownTest, DecodesAsReadersDo)
{
    struct ShownCase {
        std::string_view charset;
        std::string_view text;
        std::u16string_view shown;
        std::u16string_view fingerprint;
    };
    const ShownCase cases[] = {
        {"", "=?utf-8?B?8J+YgCBTYWxlIQ==?=", u"\U0001F600 Sale!", u"\uFFFD Sale!"},
        {"", "=?UTF-8?Q?=F0=9F=98=80_Sale!?=", u"\U0001F600 Sale!", u"\uFFFD Sale!"},
        {"", "\xF0\x9F\x98\x80 Sale!", u"\U0001F600 Sale!", u"\u00F0\u009F\u0098\u0080 Sale!"},
        {"utf-8", "\xF0\x9F\x98\x80 Sale!", u"\U0001F600 Sale!", u"\uFFFD Sale!"},
        {"", "Herr M\xC3\xBCller", u"Herr M\u00FCller", u"Herr M\u00C3\u00BCller"},
        {"", "caf\xE9", u"caf\u00E9", u"caf\u00E9"},
        // Bare 8-bit text is UTF-8 where it is that, else in the declared
        // charset.
        {"iso-8859-1", "\xC3\xA9", u"\u00E9", u"\u00C3\u00A9"},
        {"koi8-r", "\xF0\xD2\xC9", u"\u041F\u0440\u0438", u"\u041F\u0440\u0438"},
        {"", "=?utf-8?B?YWJj====?=", u"abc", std::u16string_view(u"abc\0", 4)},
        {"", "=?utf-8?B?YQ?=", u"a", u""},
        {"", "=?utf-8?B?YWI?=", u"ab", u""},
        // A NUL the sender encoded is kept, as the raw one is.
        {"", "=?utf-8?B?AA==?=x", std::u16string_view(u"\0x", 2), std::u16string_view(u"\0x", 2)},
        {"", "=?utf-8?B?w6k=?= =?utf-8?Q?_x?=", u"\u00E9 x", u"\u00E9 x"},
        // A broken sequence is one replacement per byte that starts none.
        {"utf-8", "a\xF0\x9F\x98", u"a\uFFFD\uFFFD\uFFFD", u"a\uFFFD"},
        {"", "=?utf-8?Q?=ED=A0=80?=", u"\uFFFD\uFFFD\uFFFD", u"\xD800"},
        // Adjacent words of one charset are decoded together: a character
        // split over two of them is one character (Q, B, mixed, folded).
        {"", "=?utf-8?b?8A==?= =?utf-8?b?n5iA?=", u"\U0001F600", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"", "=?utf-8?q?=F0=9F?= =?utf-8?q?=98=80?=", u"\U0001F600", u"\uFFFD\uFFFD\uFFFD"},
        {"", "=?utf-8?q?Gr=C3?= =?UTF-8?B?vG5rb2hs?=", u"Gr\u00FCnkohl", u"Gr\uFFFD\uFFFDnkohl"},
        {"", "=?utf-8?q?Gr=C3?=\t=?utf-8?q?=BCnkohl?=", u"Gr\u00FCnkohl", u"Gr\uFFFD\uFFFDnkohl"},
        {"", "=?koi8-r?q?=F0?= =?KOI8-R?q?=D2?=", u"\u041F\u0440", u"\u041F\u0440"},
        // Not adjacent, or not one charset: each word alone.
        {"", "=?utf-8?q?Gr=C3?= x =?utf-8?q?=BCnkohl?=", u"Gr\uFFFD x \uFFFDnkohl", u"Gr\uFFFD x \uFFFDnkohl"},
        {"", "=?utf-8?q?Gr=C3?= =?iso-8859-1?q?=BCnkohl?=", u"Gr\uFFFD\u00BCnkohl", u"Gr\uFFFD\u00BCnkohl"},
    };
    for (const ShownCase& c : cases) {
        EXPECT_EQ(DecodeEncodedWordsAsShown(c.charset, c.text), c.shown) << c.text;
        EXPECT_EQ(DecodeEncodedWords(c.charset, c.text), c.fingerprint) << c.text;
    }
}

// The readers' words follow RFC 2047's grammar: the charset may carry an
// RFC 2231 language, the encoded text holds no blank and no "?" (a word
// left open, or cut, is text), and names of one charset are one charset
// for the joining. The fingerprint's reading stays as it was.
TEST(DecodeEncodedWordsAsShownTest, WordsFollowTheGrammar)
{
    struct GrammarCase {
        std::string_view text;
        std::string_view shown;  // UTF-8
        std::u16string_view fingerprint;
    };
    const GrammarCase cases[] = {
        {"=?utf-8*en?q?=C3=A9t=C3=A9?=", "\xC3\xA9t\xC3\xA9", u"\u00C3\u00A9t\u00C3\u00A9"},
        {"=?UTF-8*EN?B?w6l0w6k=?=", "\xC3\xA9t\xC3\xA9", u"\u00C3\u00A9t\u00C3\u00A9"},
        {"=?utf-8*en?q?Re:?= =?utf-8?q?=C3=A9t=C3=A9?=", "Re:\xC3\xA9t\xC3\xA9", u"Re:\u00E9t\u00E9"},
        {"=?utf-8?q?=C3?= =?utf8?q?=A9t=C3=A9?=", "\xC3\xA9t\xC3\xA9", u"\uFFFD\uFFFDt\u00E9"},
        {"=?latin1?q?caf?= =?ISO-8859-1?q?=E9?=", "caf\xC3\xA9", u"caf\u00E9"},
        // Left open: the word after it is read.
        {"=?utf-8?q?open =?utf-8?q?=C3=A9t=C3=A9?=", "=?utf-8?q?open \xC3\xA9t\xC3\xA9",
         u"open =?utf-8?qC3=A9t=C3=A9?="},
        {"=?utf-8?q?open\r\n =?utf-8?q?=C3=A9?=", "=?utf-8?q?open\r\n \xC3\xA9", u"open\r\n =?utf-8?qC3=A9?="},
        {"=?utf-8?Q?caf=C3=A9", "=?utf-8?Q?caf=C3=A9", u"caf\u00E9"},
        {"=?utf-8?q?a?b?= x", "=?utf-8?q?a?b?= x", u"a?b x"},
        {"=?utf-8?q?a\tb?=", "=?utf-8?q?a\tb?=", u"a\tb"},
        // Words need no blank around them; an empty text is a word.
        {"ab=?utf-8?q?=C3=A9?=cd", "ab\xC3\xA9" "cd", u"ab\u00E9" "cd"},
        {"=?utf-8?q?" "?=x", "x", u"x"},  // split: "??=" would be a trigraph
    };
    for (const GrammarCase& c : cases) {
        EXPECT_EQ(DecodeEncodedWordsToUtf8("", c.text), c.shown) << c.text;
        EXPECT_EQ(DecodeEncodedWords("", c.text), c.fingerprint) << c.text;
    }
}
