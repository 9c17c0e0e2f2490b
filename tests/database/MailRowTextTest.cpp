#include "database/MailRowText.h"
#include "mail/HtmlEntities.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(MailRowTextTest, PrefixNeverSplitsACharacterOrAReference)
{
    struct Case {
        const char* text;
        size_t length;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"ab\xC3\xA9z", 3, "ab"},           // "é" takes bytes 2 and 3
        {"ab\xC3\xA9z", 4, "ab\xC3\xA9"},
        {"a\xE2\x82\xACz", 2, "a"},          // "€" takes three bytes
        {"Tom &amp; Jerry", 6, "Tom "},      // would end inside "&amp;"
        {"Tom &amp; Jerry", 9, "Tom &amp;"},
        {"x &#233;y", 5, "x "},
        {"R&D rules", 2, "R&"},              // "&" followed by no name
        {"a & b", 3, "a &"},
        {"a &amp b", 4, "a &a"},             // no ";": not a reference
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MailRowText::Prefix(c.text, c.length), c.expected) << c.text << " / " << c.length;
    }
}

TEST(MailRowTextTest, ASubjectReadByteByByteThatIsUtf8ShowsItsCharacters)
{
    struct Case {
        const char* name;
        std::string entityText;
        std::string shown;
    };
    const Case cases[] = {
        {"two-byte characters", "R&Atilde;&copy;sum&Atilde;&copy;", "R&eacute;sum&eacute;"},
        {"a three-byte character", "5 &acirc;&#130;&not; only", ToEntityText(u"5 \u20AC only")},
        {"markup characters stay entities", "&lt;&Atilde;&copy;&gt; &amp; &quot;",
         "&lt;&eacute;&gt; &amp; &quot;"},
        {"a Latin-1 letter alone is not UTF-8", "caf&eacute;", "caf&eacute;"},
        {"a broken sequence", "R&Atilde;(sum", "R&Atilde;(sum"},
        {"a lead byte at the end", "R&eacute;sum&Atilde;", "R&eacute;sum&Atilde;"},
        {"a control character", "&#1;&Atilde;&copy;", "&#1;&Atilde;&copy;"},
        {"characters beyond a byte", "&#8364; &Atilde;&copy;", "&#8364; &Atilde;&copy;"},
        {"ASCII only", "plain &amp; simple", "plain &amp; simple"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MailRowText::Subject(c.entityText), c.shown) << c.name;
    }
}

TEST(MailRowTextTest, BodiesAreCutToTheViewLength)
{
    EXPECT_EQ(MailRowText::ListBody("abcde --xyz", 8), "abcde...");
    EXPECT_EQ(MailRowText::DigestBody("abcde --xyz", 8), "abcde --...");
    EXPECT_EQ(MailRowText::ListBody("abcdefgh", 8), "abcdefgh") << "not longer than the view";
    EXPECT_EQ(MailRowText::DigestBody("abcdefgh", 8), "abcdefgh");
    EXPECT_EQ(MailRowText::ListBody("ab \r\n__--  body text", 8), "ab...");
    EXPECT_EQ(MailRowText::ListBody("\r\n__--  body text", 8), "...") << "cut first, then trimmed";
    EXPECT_EQ(MailRowText::ListBody("text", 0), "...");
}

TEST(MailRowTextTest, PageSizeIsBounded)
{
    const std::pair<int, int> cases[] = {{1, 1}, {500, 500}, {0, 50}, {501, 50}, {-3, 50}, {INT_MIN, 50}};
    for (const auto& [lines, size] : cases) {
        EXPECT_EQ(MailRowText::PageSize(lines), size) << lines;
    }
}

TEST(MailRowTextTest, AStoredTextLosesTheLeadingDotOfEachLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"..a\r\n.\r\n..\r\n.b\nc.\r\n", ".a\r\n.\r\n.\r\nb\nc.\r\n"},
        {".\r\r\n", "\r\r\n"},
        {".last", "last"},
        {"", ""},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(MailRowText::LinesAsRead(stored, true), expected) << testing::PrintToString(stored);
    }
}

// The HTML part is kept as entity text (its markup as "&lt;p&gt;", its
// own references as "&amp;ouml;"), and so is the text a reader shows of
// it: the HTML's references read once, as a browser reads them.
TEST(MailRowTextTest, ConvertRawHtmlGivesThePlainText)
{
    EXPECT_EQ(MailRowText::ConvertRawHtml("<html><head><title>t</title></head><body>Hi</body></html>"), "Hi");
    EXPECT_EQ(MailRowText::ConvertRawHtml(""), "");
    const std::pair<const char*, const char*> cases[] = {
        {"a &amp; b", "a &amp; b"},
        {"&lt;p&gt;K&amp;ouml;ln K&ouml;ln&lt;/p&gt;", "&#13;&#10;K&ouml;ln K&ouml;ln&#13;&#10;"},
        {"&amp;lt;tag&amp;gt; x&amp;#150;y", "&lt;tag&gt; x&ndash;y"},
        {"&amp;#128512; &#128512;", "&#128512; &#128512;"},
        {"Tom &amp; Jerry &lt;b&gt;x&lt;/b&gt;", "Tom &amp; Jerry x"},
        {"a&amp;foo;b", "a&amp;foo;b"},
    };
    for (const auto& [html, text] : cases) {
        EXPECT_EQ(MailRowText::ConvertRawHtml(html), text) << html;
    }

    // Only the first part of a long text is read for the view.
    const std::string page = "<p>" + std::string(MailRowText::kHtmlViewInput - 3, 'a') + "</p>tail";
    EXPECT_EQ(MailRowText::ConvertRawHtml(page), std::string(MailRowText::kHtmlViewInput - 3, 'a'));
}

TEST(MailRowTextTest, ConvertRawEmailGivesSubjectAndDisplayBody)
{
    struct Case {
        const char* raw;
        const char* subject;
        const char* body;
    };
    const Case cases[] = {
        {"Subject: Plain one\r\n\r\nJust text.\r\n", "Plain one", "Just text.&#13;&#10;"},
        {"Subject: Html one\r\nContent-Type: text/html\r\n\r\n<html><body>Hi</body></html>\r\n", "Html one", "Hi"},
        {"Subject: R\xC3\xA9sum\xC3\xA9\r\n\r\nText.\r\n", "R&eacute;sum&eacute;", "Text.&#13;&#10;"},
        {"Subject: caf\xE9\r\n\r\nText.\r\n", "caf&eacute;", "Text.&#13;&#10;"},
        {"", "", "(Unable to parse raw email)"},
    };
    for (const auto& c : cases) {
        std::string subject;
        std::string body;
        MailRowText::ConvertRawEmail(c.raw, subject, body);
        EXPECT_EQ(subject, c.subject) << c.raw;
        EXPECT_EQ(body, c.body) << c.raw;
    }
}
