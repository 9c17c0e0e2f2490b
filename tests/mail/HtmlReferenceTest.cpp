#include "mail/HtmlReference.h"

#include "framework/Utf8.h"
#include "mail/HtmlEntities.h"

#include <gtest/gtest.h>

#include <string>

// The one reader of references: names of the table, decimal and hex numbers
// up to U+10FFFF (no 16-bit wrap), a surrogate pair as one character, 128
// to 159 as a browser shows them; what names no character stays text.
TEST(HtmlReferenceTest, ReadsReferencesAsBrowsersShowThem)
{
    struct Case {
        std::string text;
        std::string decoded;  // UTF-8
    };
    const Case cases[] = {
        {"M&uuml;ller &amp; S&ouml;hne", "M\xC3\xBCller & S\xC3\xB6hne"},
        {"&#252;&#xFC;&#XfC;", "\xC3\xBC\xC3\xBC\xC3\xBC"},
        {"&#128512; &#x1F600;", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},
        {"&#55357;&#56832;", "\xF0\x9F\x98\x80"},
        {"&#65601;", "\xF0\x90\x81\x81"},
        {"x&#150;y &#128;&#159;", "x\xE2\x80\x93y \xE2\x82\xAC\xC5\xB8"},
        {"&#129;&#141;&#143;&#144;&#157;", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"&#127;&#160;", "\x7F\xC2\xA0"},
        // A high surrogate pairs only with a reference that follows it.
        {"&#55357;Z#56832; &#55357;#56832;", "&#55357;Z#56832; &#55357;#56832;"},
        {"&#55357;&#65;", "&#55357;A"},
        // One reading: what a reference gives is never read again.
        {"&#55&#55;0; &amp;ouml;", "&#5570; &ouml;"},
        // No character: the text stays.
        {"&#0; &#55357; &#1114112; &#12345678; &Uuml &uuml &Ouml; &nosuch; &# &#x; &", "&#0; &#55357; &#1114112; "
                                                                                       "&#12345678; &Uuml &uuml "
                                                                                       "\xC3\x96 &nosuch; &# &#x; &"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlReference::DecodeAll(c.text), c.decoded) << c.text;
    }
}

TEST(HtmlReferenceTest, TheSystemsOwnEntityTextIsReadExactly)
{
    // How the mail keeps a decoded subject, and what a reader shows of it.
    const std::u16string shown =
        u"Gr\u00FC\u00DFe \"&\" <x> \u00A0\u20AC \u03A9 \u0416 \u4E2D \U0001F600 \u0001 \u0096";
    for (const std::string& entityText : {ToEntityText(shown), ToShownEntityText(shown)}) {
        EXPECT_EQ(HtmlReference::DecodeAll(entityText, HtmlReference::Numbers::kExact), Utf8::FromUtf16(shown))
            << entityText;
    }
    EXPECT_EQ(HtmlReference::DecodeAll("x&#150;y", HtmlReference::Numbers::kExact), "x\xC2\x96y");
    EXPECT_EQ(HtmlReference::DecodeAll("&#40;a&#41;&lt;", HtmlReference::Numbers::kAsBrowsersRead,
                                       HtmlReference::Punctuation::kEscaped),
              "\\(a\\)\\<");
}

// The fingerprint keeps its own reading, which wraps at 16 bits.
TEST(HtmlReferenceTest, TheFingerprintsReadingIsItsOwn)
{
    EXPECT_EQ(DecodeHtmlEntities(u"&#65601;"), u"A");
    EXPECT_EQ(DecodeHtmlEntities(u"&#150;"), u"\u0096");
    EXPECT_EQ(HtmlReference::DecodeAll("&#65601;&#150;"), "\xF0\x90\x81\x81\xE2\x80\x93");
}
