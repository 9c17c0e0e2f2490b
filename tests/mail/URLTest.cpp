/*
 * Checks how an address is split into parts, written back, joined to a base and read into an
 * object that already holds another address. The split and join tests walk tables: each row builds
 * a URL, and its parts or its written form are compared with the row's expected text. Resolve
 * works on the link itself and takes the base as its argument, so the object compared afterwards
 * is the link. Each iteration of those tables sets a trace with the row's input, because otherwise
 * a failure inside the loop would not tell which row broke.
 */
#include "mail/URL.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Copies each UTF-16 unit into a char, so text outside ASCII would not survive. That is enough
// here, since the result goes into failure messages and the rows are plain ASCII.
std::string NarrowUrl(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

}  // namespace

// Parameters, query and fragment keep their leading ';', '?' and '#', while user, password and
// host come without their separators. An empty first directory stands for a leading '/': "/a/b/f"
// gives "", "a", "b" and the file "f", whereas "a/b.html" gives just "a" and "b.html".
TEST(URLTest, SplitsAnAddressIntoItsParts)
{
    struct Case {
        std::u16string_view text;
        std::u16string user, password, host;
        std::vector<std::u16string> directories;
        std::u16string file, params, query, fragment;
        std::u16string written;
    };
    const Case cases[] = {
        {u"http://u:p@Host:80/a/b/f;p1;p2?q=1/2#frag", u"u", u"p", u"Host:80", {u"", u"a", u"b"}, u"f",
         u";p1;p2", u"?q=1/2", u"#frag", u"http://u:p@Host:80/a/b/f;p1;p2?q=1/2#frag"},
        {u"HTTP://Example.COM", u"", u"", u"Example.COM", {}, u"", u"", u"", u"", u"http://Example.COM"},
        {u"http://host/", u"", u"", u"host", {u""}, u"", u"", u"", u"", u"http://host/"},
        {u"http://host/dir/", u"", u"", u"host", {u"", u"dir"}, u"", u"", u"", u"", u"http://host/dir/"},
        // A query or fragment straight after the host gets a '/' before it.
        {u"http://host?q", u"", u"", u"host", {u""}, u"", u"", u"?q", u"", u"http://host/?q"},
        {u"http://host#f", u"", u"", u"host", {u""}, u"", u"", u"", u"#f", u"http://host/#f"},
        {u"http://host/a#x?y/z", u"", u"", u"host", {u""}, u"a", u"", u"", u"#x?y/z", u"http://host/a#x?y/z"},
        {u"http://user@host/", u"user", u"", u"host", {u""}, u"", u"", u"", u"", u"http://user@host/"},
        // An empty user drops the '@' and the password with it.
        {u"//@host/x", u"", u"", u"host", {u""}, u"x", u"", u"", u"", u"//host/x"},
        {u"http://:pw@host/", u"", u"pw", u"host", {u""}, u"", u"", u"", u"", u"http://host/"},
        {u"mailto:someone@example.com", u"", u"", u"", {}, u"someone@example.com", u"", u"", u"",
         u"mailto:someone@example.com"},
        {u"a/b.html", u"", u"", u"", {u"a"}, u"b.html", u"", u"", u"", u"a/b.html"},
        {u"a;b/c;d?e", u"", u"", u"", {u"a;b"}, u"c", u";d", u"?e", u"", u"a;b/c;d?e"},
        // A text that starts with its query finds its last '/' inside it.
        {u"?x/y", u"", u"", u"", {u"?x"}, u"y", u"", u"?x/y", u"", u"?x/y?x/y"},
        {u"no address", u"", u"", u"", {}, u"no address", u"", u"", u"", u"no address"},
        {u"", u"", u"", u"", {}, u"", u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        const URL url(c.text);
        SCOPED_TRACE(NarrowUrl(c.text));
        EXPECT_EQ(url.GetUser(), c.user);
        EXPECT_EQ(url.GetPassword(), c.password);
        EXPECT_EQ(url.GetHost(), c.host);
        // Copied into a vector of strings so that it can be compared with the row's list as a
        // whole, count and order included.
        EXPECT_EQ(std::vector<std::u16string>(url.GetDirectories().begin(), url.GetDirectories().end()),
                  c.directories);
        EXPECT_EQ(url.GetFile(), c.file);
        EXPECT_EQ(url.GetParams(), c.params);
        EXPECT_EQ(url.GetQuery(), c.query);
        EXPECT_EQ(url.GetFragment(), c.fragment);
        EXPECT_EQ(url.ToString(), c.written);
    }
}

// A link's path takes the place of the base's file: "../g.html" on "/d/e/f.html" loses "f.html",
// then ".." takes "e" away, which leaves "/d/g.html". A ".." with nothing left to take away stays,
// so "../../../x" uses up "e" and "d" and ends as "/../x". Empty segments go too, as "c//d"
// becomes "c/d".
TEST(URLTest, ResolvesLinksAgainstABase)
{
    struct Case {
        std::u16string_view base;
        std::u16string_view link;
        std::u16string resolved;
    };
    const Case cases[] = {
        {u"http://host/d/e/f.html", u"../g.html", u"http://host/d/g.html"},
        {u"http://host/d/e/f.html", u"g.html", u"http://host/d/e/g.html"},
        {u"http://host/d/e/f.html", u"./g.html", u"http://host/d/e/g.html"},
        {u"http://host/d/e/f.html", u"", u"http://host/d/e/f.html"},
        {u"http://host/d/e/f.html", u"?q", u"http://host/d/e/f.html?q"},
        {u"http://host/d/e/f.html#top", u"#frag", u"http://host/d/e/f.html#frag"},
        {u"http://host/d/e/f.html", u"/x/y.html", u"http://host/x/y.html"},
        {u"http://host/d/e/f.html", u"//other/z", u"http://other/z"},
        {u"http://host/d/e/f.html", u"HTTPS://Else/", u"https://Else/"},
        {u"http://host/d/e/f.html", u"mailto:a@b", u"mailto:a@b"},
        {u"http://host/d/e/f.html", u"..", u"http://host/d/"},
        {u"http://host/d/e/f.html", u".", u"http://host/d/e/"},
        {u"http://host/d/e/f.html", u"../../../x", u"http://host/../x"},
        {u"http://u:p@host/d/", u"x", u"http://u:p@host/d/x"},
        // The base's parameters and query follow its file only while the
        // link has none of its own.
        {u"http://host/a/f;p?q", u"", u"http://host/a/f;p?q"},
        {u"http://host/a/f;p?q", u";x", u"http://host/a/f;x"},
        {u"http://host/a/f;p?q", u"?y", u"http://host/a/f;p?y"},
        {u"http://host/a/f;p?q", u"g", u"http://host/a/g"},
        {u"http://host", u"a/b.html", u"http://host/a/b.html"},
        {u"http://host", u"b.html", u"http://host/b.html"},
        {u"/base/", u"x", u"/base/x"},
        // Without a base element the base is empty: paths become absolute.
        {u"", u"a/b.html", u"/a/b.html"},
        {u"", u"?q", u"/?q"},
        {u"", u"?x/y", u"/?x/y?x/y"},
        {u"", u"no address", u"/no address"},
        {u"", u"x/../y", u"/y"},
        {u"", u"http://host/a/./b/../c//d/e.html", u"http://host/a/c/d/e.html"},
        {u"", u"http://h/a/b/../../c", u"http://h/c"},
        {u"", u"http://h/a/../b/../c", u"http://h/c"},
        // One walk from the front: "." goes, but the ".." it hid stays.
        {u"", u"a/./../b", u"/a/../b"},
        {u"", u"../..", u"/../.."},
        {u"", u"/..", u"/.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(NarrowUrl(c.base) + " + " + NarrowUrl(c.link));
        URL url(c.link);
        // Changes url in place. The base is a temporary that lives until the end of this
        // statement.
        url.Resolve(URL(c.base));
        EXPECT_EQ(url.ToString(), c.resolved);
    }
}

// The base is given as a URI here, not a URL. The "d" in the result shows that its path was split
// as well, because "x" could not be put below "/d/" otherwise.
TEST(URLTest, ResolveReadsAPlainBaseAddressAsAUrl)
{
    URL url(u"x");
    url.Resolve(URI(u"http://host/d/"));
    EXPECT_EQ(url.ToString(), u"http://host/d/x");
}

// Each "b/.." pair steps the walk back once; a walk that erased segments in
// place would take quadratic time on a path this long.
TEST(URLTest, LongPathsNormaliseInLinearTime)
{
    // Gives a path of 1.8 million characters, as each of the 200000 pieces is nine characters
    // long.
    constexpr int kPieces = 200000;
    std::u16string text = u"http://host/";
    std::u16string expected = text;
    for (int i = 0; i < kPieces; ++i) {
        // In each piece the "." goes and ".." cancels "b", so "a/./b/../" shrinks to "a/". The
        // growing row of kept "a" segments is what would make erasing in place expensive.
        text += u"a/./b/../";
        expected += u"a/";
    }
    text += u"f";
    expected += u"f";
    URL url(text);
    // The link is absolute, so the empty base adds nothing to it. The call is made for the path
    // clean-up that Resolve does along the way.
    url.Resolve(URL());
    EXPECT_EQ(url.ToString(), expected);
}

// Runs all 64 ordered pairs of the eight addresses, an address followed by itself included. A part
// that Assign forgets to clear shows up when a full address is followed by one without that part,
// such as the empty text.
TEST(URLTest, ReadingAnotherAddressLeavesNothingOfTheLast)
{
    // One object reused for every link of a part: each address must read as
    // a fresh one, scheme and every part included.
    const std::u16string_view addresses[] = {
        u"HTTP://u:p@Host:80/a/b/f;p1?q=1#frag", u"relative/page.html", u"mailto:x@example.com", u"//h/x",
        u"?only=query", u"", u"https://example.com/./a/../b/", u"no scheme here",
    };
    // Declared outside both loops, so it also carries its state from one pair to the next.
    URL reused;
    for (const auto first : addresses) {
        for (const auto second : addresses) {
            reused.Assign(first);
            reused.Assign(second);
            const URL fresh(second);
            EXPECT_EQ(reused.GetScheme(), fresh.GetScheme()) << Narrow(first) << " then " << Narrow(second);
            EXPECT_EQ(reused.ToString(), fresh.ToString()) << Narrow(first) << " then " << Narrow(second);
            // Starts with text in it so that a WriteTo which appends instead of replacing would
            // fail the comparison.
            std::u16string written = u"stale";
            reused.WriteTo(written);
            EXPECT_EQ(written, fresh.ToString());
        }
    }
}
