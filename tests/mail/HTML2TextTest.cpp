#include "mail/HTML2Text.h"
#include "tests/support/WorkGrowth.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Wraps the text in `depth` elements of distinct names, so that every one
// of them is a level of its own.
std::string Nest(const std::string& inner, int depth)
{
    std::string html;
    for (int i = 0; i < depth; ++i) {
        html += "<t" + std::to_string(i) + ">";
    }
    html += inner;
    for (int i = depth - 1; i >= 0; --i) {
        html += "</t" + std::to_string(i) + ">";
    }
    return html;
}

}  // namespace

// References are read as a browser reads them, once: what one gives is
// text, never markup, and an "&" that starts none is text.
TEST(HTML2TextTest, ReadsCharacterReferencesAsABrowserDoes)
{
    struct Case {
        const char* html;
        const char* text;
    };
    const Case cases[] = {
        {"K&ouml;ln", "K\xC3\xB6ln"},
        {"K&#246;ln K&#xF6;ln", "K\xC3\xB6ln K\xC3\xB6ln"},
        {"K\xC3\xB6ln", "K\xC3\xB6ln"},
        {"x&#150;y", "x\xE2\x80\x93y"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"a&nbsp;b", "a\xC2\xA0" "b"},
        // What a reference gives is text.
        {"&lt;b&gt;x&lt;/b&gt;", "<b>x</b>"},
        {"<p>&lt;p&gt;</p>", "\r\n<p>\r\n"},
        {"&amp;lt;", "&lt;"},
        // An "&" that starts no reference stays, and so does the rest.
        {"Tom & Jerry <b>x</b>", "Tom & Jerry x"},
        {"a&foo;b", "a&foo;b"},
        {"a&ouml b", "a&ouml b"},
        {"&#0; &#xD800; &#1114112;", "&#0; &#xD800; &#1114112;"},
        {"&#55357;Z#56832;", "&#55357;Z#56832;"},
        // Inside a tag nothing is read.
        {"<a title=\"&lt;x&gt;\">y</a>", "y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTML2Text(c.html).GetText(), c.text) << c.html;
    }
}

TEST(HTML2TextTest, ConvertsOrdinaryHtml)
{
    struct Case {
        const char* html;
        const char* text;
    };
    const Case cases[] = {
        // paragraphs and the levels around them
        {"<p>Hello</p>", "\r\nHello\r\n"},
        {"<html><body><p>Hello</p></body></html>", "\r\nHello\r\n"},
        {"<p>a</p><p>b</p>", "\r\na\r\n\r\nb\r\n"},
        {"<P>Hi</P>", "Hi"},
        {"<div><b>bold</b> text</div>", "bold text"},
        {"<div><div>x</div>y</div>", "xy"},
        {"<a href=\"http://example.com/x\">link</a> after", "link after"},
        {"<table><tr><td>1</td><td>2</td></tr></table>", "12"},
        // head and style are dropped, whatever their case
        {"<head><title>T</title></head><body>Body</body>", "Body"},
        {"<HEAD><TITLE>T</TITLE></HEAD>Body", "Body"},
        {"<style>p { color: red }</style>Text", "Text"},
        {"<Style>p {}</Style>", ""},
        {"<html><head><style>x</style></head><body><p>Hi</p></body></html>", "\r\nHi\r\n"},
        // line breaks and the indentation after them collapse
        {"plain text", "plain text"},
        {"Hello\n    World", "HelloWorld"},
        {"a\r\n\tb", "ab"},
        {"a  b", "a  b"},
        {"<p>\n  Hello\n</p>", "\r\nHello\r\n"},
        // references
        {"&amp;", "&"},
        {"&#62;", ">"},
        {"x\n&nbsp;y", "x\xC2\xA0y"},
        {"a &amp; b", "a & b"},
        {"<a href=\"?a=1&amp;b=2\">x</a>", "x"},
        // elements never closed, or closed by another name
        {"<div>open", "open"},
        {"<p>open", "open"},
        {"<p>x</div>", "x"},
        {"<a></a><b>x</b>", "x"},
        {"", ""},
        {"<>", ""},
        {"<br/>line", "line"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTML2Text(c.html).GetText(), c.text) << c.html;
    }
}

TEST(HTML2TextTest, EndTagsCloseTheNearestOpenElementOfTheirName)
{
    struct Case {
        const char* html;
        const char* text;
    };
    const Case cases[] = {
        {"<p><b>x</p>y</b>", "\r\nx\r\ny"},
        {"<p>a<p>b</p>c</p>", "\r\na\r\nb\r\nc\r\n"},
        {"<p></p><p><br></p>", ""},
        {"<head><p>x</p></head>y", "y"},
        {"<style>a</div>b</style>c", "c"},
        {"<head>never closed<p>x</p>", ""},
        {"<div>a</span>b</div>", "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTML2Text(c.html).GetText(), c.text) << c.html;
    }
}

TEST(HTML2TextTest, DeepNestingIsOneLevelLikeAnyOther)
{
    const std::string html = Nest("<p>Hello</p><head>x</head>", 1000);
    EXPECT_EQ(HTML2Text(html).GetText(), "\r\nHello\r\n");
}

std::string MismatchedEndTags(size_t count)
{
    std::string mismatched = "<a>";
    for (size_t i = 0; i < count; ++i) {
        mismatched += "</b>";
    }
    return mismatched + "text</a>";
}

TEST(HTML2TextTest, HostileNestingNeitherOverflowsNorStalls)
{
    // Ten thousand levels of distinct elements.
    EXPECT_EQ(HTML2Text(Nest("deep", 10000)).GetText(), "deep");
    EXPECT_EQ(HTML2Text(Nest("a<br>b c", 500)).GetText(), "ab c");
    // Many end tags of other elements inside one element.
    EXPECT_EQ(HTML2Text(MismatchedEndTags(50000)).GetText(), "text");
    // An "&" that starts no reference is text, however long the rest.
    EXPECT_EQ(HTML2Text("start&" + std::string(1000000, 'x')).GetText(), "start&" + std::string(1000000, 'x'));

    // Each stays one pass over its input.
    EXPECT_LT(testsupport::GrowthFactor([](size_t n) { HTML2Text(Nest("deep", static_cast<int>(n))).GetText(); },
                                        2500),
              testsupport::kLinearGrowthLimit);
    EXPECT_LT(testsupport::GrowthFactor([](size_t n) { HTML2Text(MismatchedEndTags(n)).GetText(); }, 12500),
              testsupport::kLinearGrowthLimit);
    EXPECT_LT(testsupport::GrowthFactor([](size_t n) { HTML2Text("start&" + std::string(n, 'x')).GetText(); },
                                        250000),
              testsupport::kLinearGrowthLimit);
}

std::string Repeat(const std::string& piece, size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

TEST(HTML2TextTest, NestedAndReferenceHeavyHtmlCostsOnePass)
{
    // References that give markup-like text, nested elements full of such
    // text, and paragraphs whose line breaks go in at the end.
    const auto references = [](size_t n) { return Repeat("&lt;div&gt;&amp;lt;p&amp;gt;&#x1F600;", n); };
    const auto nested = [](size_t n) { return Repeat("<div>&lt;b&gt;", n) + Repeat("</div>", n); };
    const auto paragraphs = [](size_t n) { return Repeat("<p>&lt;p&gt;x</p>", n); };
    EXPECT_EQ(HTML2Text(references(2)).GetText(), "<div>&lt;p&gt;\xF0\x9F\x98\x80<div>&lt;p&gt;\xF0\x9F\x98\x80");
    EXPECT_EQ(HTML2Text(nested(2)).GetText(), "<b><b>");
    EXPECT_EQ(HTML2Text(paragraphs(2)).GetText(), "\r\n<p>x\r\n\r\n<p>x\r\n");
    for (const std::function<std::string(size_t)>& make : {std::function<std::string(size_t)>(references),
                                                            std::function<std::string(size_t)>(nested),
                                                            std::function<std::string(size_t)>(paragraphs)}) {
        EXPECT_LT(testsupport::GrowthFactor([&make](size_t n) { HTML2Text(make(n)).GetText(); }, 1500),
                  testsupport::kLinearGrowthLimit);
    }
}
