#include "mail/LinkHost.h"
#include "mail/PercentEncoding.h"
#include "tests/support/WorkGrowth.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string Labels(size_t count, const std::string& label)
{
    std::string host;
    for (size_t i = 0; i < count; ++i) {
        host += label + ".";
    }
    return host;
}

TEST(LinkHostTest, TheLongestHostOfEveryLinkAsABrowserReadsIt)
{
    struct Case {
        const char* name;
        std::string text;
        std::string host;
    };
    const std::string longHost = Labels(200, "a") + "spam.example";
    const Case cases[] = {
        {"plain", "see http://spam.example/buy now", "spam.example"},
        {"https, no path", "at https://spam.example", "spam.example"},
        {"a second, longer link on the line", "see http://a.example/ or http://spam-longer.example/x now",
         "spam-longer.example"},
        {"the first of equal length", "http://aa.example/ http://bb.example/", "aa.example"},
        {"links run together, as minified HTML has them",
         "<a href=\"http://a.example/\">a</a><a href='http://spam-site.example/x'>b</a>", "spam-site.example"},
        {"scheme and host in capitals", "HTTP://SPAM-SITE.EXAMPLE/", "spam-site.example"},
        {"scheme in mixed case", "Https://Spam.Example/", "spam.example"},
        {"user information", "http://user@spam-site.example/", "spam-site.example"},
        {"a host-like user and password", "http://fine.example:pw@evil.example/", "evil.example"},
        {"the last '@' counts", "http://a@b.example@evil.example/", "evil.example"},
        {"a port", "http://spam.example:8080/x", "spam.example"},
        {"the root's dot", "http://spam-site.example./x", "spam-site.example"},
        {"at a sentence's end", "Go to http://spam-site.example.", "spam-site.example"},
        {"percent-encoded", "http://spam%2Dsite.example/", "spam-site.example"},
        {"percent-encoded dot", "http://spam-site%2eexample/", "spam-site.example"},
        {"an internationalised name",
         "http://spam-b\xC3\xBC"
         "cher.example/",
         "xn--spam-bcher-feb.example"},
        {"its A-label as written", "http://xn--spam-bcher-feb.example/", "xn--spam-bcher-feb.example"},
        {"percent-encoded UTF-8", "http://b%C3%BCcher.example/", "xn--bcher-kva.example"},
        {"ideographic full stops", "http://\xE4\xBE\x8B\xE3\x81\x88\xE3\x80\x82\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
         "xn--r8jz45g.xn--zckzah"},
        {"a soft hyphen is no part of the name",
         "http://spam\xC2\xAD"
         "site.example/",
         "spamsite.example"},
        {"backslashes, as browsers read them", "http:\\\\spam.example\\x", "spam.example"},
        {"one slash", "http:/spam.example/", "spam.example"},
        {"www. left out", "http://www.spam.example/", "spam.example"},
        {"a query right after the host", "http://spam.example?id=1", "spam.example"},
        {"a fragment right after the host", "http://spam.example#top", "spam.example"},
        {"quotes around", "\"http://spam.example\"", "spam.example"},
        {"a closing parenthesis", "(see http://spam.example)", "spam.example"},
        {"a comma after", "http://spam.example, then", "spam.example"},
        {"a typographic quote after", "\xE2\x80\x9Chttp://spam.example\xE2\x80\x9D", "spam.example"},
        {"a no-break space after",
         "http://spam.example\xC2\xA0"
         "x@other.example",
         "spam.example"},
        {"an underscore", "http://a_b.example/", "a_b.example"},
        {"a label too long ends the name", "http://" + std::string(64, 'x') + ".spam.example/", "spam.example"},
        {"an empty label ends the name", "http://x..spam.example/", "spam.example"},
        {"a host of any length: its last labels that fit a name", "http://" + longHost + "/",
         longHost.substr(longHost.size() - LinkHost::kMaximumNameLength + 1)},
        {"no dot", "http://localhost/", ""},
        {"www. and one label", "http://www.example/", ""},
        {"a literal address of IPv6", "http://[2001:db8::1]/", ""},
        {"another scheme", "ftp://spam.example/ mailto:x@spam.example", ""},
        {"no slash", "http:spam.example", ""},
        {"nothing after the slashes", "http://", ""},
        {"no link", "spam.example", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkHost::Longest(c.text), c.host) << c.name;
    }
}

TEST(LinkHostTest, AHostCostsWorkInProportionToItsLength)
{
    // A host made of n one-letter labels: a reader that converts the whole
    // name at once, or copies every parent, grows with the square.
    const double growth = testsupport::GrowthFactor(
        [](size_t n) {
            (void)LinkHost::Longest("see http://" + Labels(n, "a") + "example/ and http://" + Labels(n, "\xC3\xBC") +
                                    "example/");
        },
        20'000);
    EXPECT_LT(growth, testsupport::kLinearGrowthLimit);
}

TEST(PercentEncodingTest, DecodesTwoHexDigitsAndKeepsAnythingElse)
{
    struct Case {
        const char* text;
        std::string decoded;
    };
    const Case cases[] = {
        {"spam%2Dsite", "spam-site"},
        {"%2d%2D", "--"},
        {"%C3%BC", "\xC3\xBC"},
        {"%00", std::string(1, '\0')},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentEncoding::Decode(c.text), c.decoded) << c.text;
    }
}

}  // namespace
