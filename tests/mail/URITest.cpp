/*
 * Checks how a URI text is split into scheme and rest, how it is written back, and how resolving
 * against a base fills in a missing scheme.
 */
#include "mail/URI.h"

#include <gtest/gtest.h>
#include <string>

TEST(URITest, SplitsSchemeAndRest)
{
    struct Case {
        std::u16string_view text;
        std::u16string scheme;
        std::u16string rest;
        std::u16string written;
    };
    // Digits, plus, minus and dot count as scheme characters, so "10:30" has the scheme 10, while
    // a blank or slash before the colon means there is none. Line breaks are dropped even inside
    // the scheme. An empty scheme is written without its colon, so ":x" comes back as "x".
    const Case cases[] = {
        {u"HTTP://Host/x", u"http", u"//Host/x", u"http://Host/x"},
        {u"mailto:someone@example.com", u"mailto", u"someone@example.com", u"mailto:someone@example.com"},
        {u"svn+ssh-x.1:y", u"svn+ssh-x.1", u"y", u"svn+ssh-x.1:y"},
        {u"10:30", u"10", u"30", u"10:30"},
        {u":x", u"", u"x", u"x"},
        {u"ht\r\ntp:a\nb", u"http", u"ab", u"http:ab"},
        {u"no scheme here", u"", u"no scheme here", u"no scheme here"},
        {u"a b:c", u"", u"a b:c", u"a b:c"},
        {u"/path:x", u"", u"/path:x", u"/path:x"},
        {u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        const URI uri(c.text);
        const std::string label(c.text.begin(), c.text.end());
        EXPECT_EQ(uri.GetScheme(), c.scheme) << label;
        EXPECT_EQ(uri.GetRest(), c.rest) << label;
        EXPECT_EQ(uri.ToString(), c.written) << label;
    }
}

TEST(URITest, ResolveTakesOnlyAMissingScheme)
{
    URI relative(u"x");
    relative.Resolve(URI(u"https:y"));
    // Only the scheme comes from the base; its rest, y, is not used.
    EXPECT_EQ(relative.ToString(), u"https:x");

    URI absolute(u"ftp:x");
    absolute.Resolve(URI(u"https:y"));
    EXPECT_EQ(absolute.ToString(), u"ftp:x");

    absolute.Clear();
    EXPECT_EQ(absolute.ToString(), u"");
}
