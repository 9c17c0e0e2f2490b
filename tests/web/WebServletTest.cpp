/*
 * Checks how WebServlet's string helpers fill template placeholders and percent-encode text, by
 * comparing whole results.
 */
#include "web/WebServlet.h"

#include <gtest/gtest.h>

namespace {

TEST(WebServletTest, SetTagFillsTheFirstAndSetAllTagsEveryPlaceholder)
{
    const std::string page = "<a>[$Name]</a><b>[$Name]</b>";
    EXPECT_EQ(WebServlet::SetTag(page, "Name", "x"), "<a>x</a><b>[$Name]</b>");
    EXPECT_EQ(WebServlet::SetAllTags(page, "Name", "x"), "<a>x</a><b>x</b>");
    EXPECT_EQ(WebServlet::SetTag(page, "Other", "x"), page);
    EXPECT_EQ(WebServlet::SetTag(page, "name", "x"), page) << "names are case-sensitive";
    // A value holding the placeholder is inserted once per placeholder that
    // was there before, and the call ends.
    EXPECT_EQ(WebServlet::SetAllTags(page, "Name", "[$Name]!"), "<a>[$Name]!</a><b>[$Name]!</b>");
}

TEST(WebServletTest, UrlEncodeWritesEveryOtherByteAsTwoUpperCaseHexDigits)
{
    struct Case {
        std::string text;
        const char* encoded;
    };
    // Hyphen and underscore are encoded too, although URLs allow them plain, while the separators
    // of a path and query stay as they are. The last row gives its length so that the zero byte is
    // part of the text.
    const Case cases[] = {
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {"x-y_z", "x%2Dy%5Fz"},
        {"\t", "%09"},
        {"\xE9", "%E9"},
        {"user+tag@example.org", "user%2Btag%40example.org"},
        {"/Quarantined.srv?id=MTA=&p=2:3;", "/Quarantined.srv?id=MTA=&p=2:3;"},
        {std::string("\0z", 2), "%00z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebServlet::UrlEncode(c.text), c.encoded) << c.text;
    }
    // The second argument replaces the default set of characters kept: the dot, plain by default,
    // is now encoded.
    EXPECT_EQ(WebServlet::UrlEncode("a.b c", "abc"), "a%2Eb%20c");
}

}  // namespace
