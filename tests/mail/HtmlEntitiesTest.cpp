#include "mail/HtmlEntities.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>

using namespace std::literals;

TEST(HtmlEntitiesTest, DecodesNamedAndNumericEntities)
{
    struct Case {
        std::u16string_view text;
        std::u16string decoded;
    };
    const Case cases[] = {
        {u"&amp;", u"&"},
        {u"a &amp b", u"a & b"},
        {u"&Amp; &AMP;", u"&Amp; &AMP;"},
        {u"&ampx;", u"&ampx;"},
        {u"&amp;;", u"&;"},
        {u"&lt;p&gt;", u"<p>"},
        {u"&#65;&#x41;&#X41;&#0065;", u"AAAA"},
        {u"&#65601;", u"A"},
        {u"&#x10041;", u"A"},
        {u"&#0; &#65536; &#x0;", u"&#0; &#65536; &#x0;"},
        {u"&#x; &#xg; &#; &# 1", u"&#x; &#xg; &#; &# 1"},
        {u"&#55357;", u"\xD83D"},
        {u"&", u"&"},
        {u"a&", u"a&"},
        {u"&&amp;", u"&&"},
        {u"&;", u"&;"},
        {u"&nbsp;&euro;&Omega;&thetasym;", u"\u00A0\u20AC\u03A9\u03D1"},
        {u"&thetasymx;", u"&thetasymx;"},
        {u"&brkbar;&die;&hibar;", u"\u00A6\u00A8\u00AF"},
        {u"&Agrave;&agrave;", u"\u00C0\u00E0"},
        {u"a\0b&#66;\0"sv, u"abB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeHtmlEntities(c.text), c.decoded) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(HtmlEntitiesTest, DecodeOneEntityMovesPastItOnlyWhenFound)
{
    struct Case {
        std::u16string_view text;
        size_t start;
        char16_t code;
        size_t end;
    };
    const Case cases[] = {
        {u"x&amp;y", 1, u'&', 6},
        {u"x&lt y", 1, u'<', 4},
        {u"&#65", 0, u'A', 4},
        {u"&#x4a;;", 0, u'J', 6},
        {u"x&bogus;", 1, 0, 1},
        {u"&#0;", 0, 0, 0},
        {u"&", 0, 0, 0},
    };
    for (const auto& c : cases) {
        size_t position = c.start;
        EXPECT_EQ(DecodeHtmlEntity(c.text, position), c.code) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(position, c.end) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(HtmlEntitiesTest, EntityTextKeepsPrintableAsciiOnly)
{
    struct Case {
        std::u16string_view text;
        const char* entityText;
    };
    const Case cases[] = {
        {u"ab c~", "ab c~"},
        {u"<\"&'>", "&lt;&quot;&amp;'&gt;"},
        {u"\t\r\n\x1F", "&#9;&#13;&#10;&#31;"},
        {u"\x7F", "\x7F"},
        {u"\0"sv, "&#0;"},
        {u"\u00A0\u00A6\u00A8\u00AF", "&nbsp;&brvbar;&uml;&macr;"},
        {u"\u20AC\u00E9\u03A9", "&euro;&eacute;&Omega;"},
        {u"\u4E2D", "&#20013;"},
        {u"\U0001F600", "&#55357;&#56832;"},
        {u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToEntityText(c.text), c.entityText);
    }
    EXPECT_EQ(HtmlEntityFor(u'<'), "&lt;");
    EXPECT_EQ(HtmlEntityFor(9), "&#9;");
    EXPECT_EQ(HtmlEntityFor(0xFFFF), "&#65535;");
}

// Whatever the encoder writes, the decoder must read back: a name missing
// from one of the two tables, or a number written wrongly, breaks this.
// U+0000 is the exception: "&#0;" is never decoded.
TEST(HtmlEntitiesTest, EveryUnitSurvivesEncodingAndDecoding)
{
    int named = 0;
    for (unsigned code = 1; code <= 0xFFFF; ++code) {
        const std::u16string unit(1, static_cast<char16_t>(code));
        const std::string entityText = ToEntityText(unit);
        const std::u16string wide(entityText.begin(), entityText.end());
        ASSERT_EQ(DecodeHtmlEntities(wide), unit) << entityText;
        if (entityText.size() > 1 && entityText[1] != '#') {
            ++named;
        }
    }
    // Every HTML 4.01 code has one name written back.
    EXPECT_EQ(named, 252);
}

// A character beyond U+FFFF is one numeric entity in the text pages show
// (two numeric entities of surrogates show as two replacement characters);
// everything else as in the entity text.
TEST(HtmlEntitiesTest, ShownEntityTextWritesACharacterBeyondTheBmpWhole)
{
    const std::pair<std::u16string, std::string> cases[] = {
        {u"\U0001F600 Sale!", "&#128512; Sale!"},
        {u"a\U0010FFFF\U00010000<", "a&#1114111;&#65536;&lt;"},
        {u"caf\u00E9 & \u4E2D", "caf&eacute; &amp; &#20013;"},
        {u"\xD83D x", "&#55357; x"},
        {u"x \xDE00", "x &#56832;"},
        {u"\xDE00\xD83D", "&#56832;&#55357;"},
        {u"", ""},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(ToShownEntityText(text), shown) << shown;
    }
    EXPECT_EQ(ToEntityText(u"\U0001F600"), "&#55357;&#56832;");
}
