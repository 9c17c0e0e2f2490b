#include "mail/FilterText.h"

#include "framework/Utf8.h"

#include "mail/HtmlEntities.h"
#include "tests/support/WorkGrowth.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace filter_text_test {
namespace {

// "Müller" in composed UTF-8.
const std::string kMueller = "M\xC3\xBCller";
const std::string kGrinning = "\xF0\x9F\x98\x80";  // U+1F600

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

TEST(FilterTextTest, EverySpellingOfOneWordHasOneForm)
{
    const char* spellings[] = {
        "M\xC3\xBCller",  // typed on the page
        "M&uuml;ller",    // the mail's entity text
        "M&#252;ller",    // a decimal reference
        "M&#xFC;ller",    // hexadecimal, either case
        "M&#XfC;ller",
        "Mu\xCC\x88ller",  // decomposed: u and the combining diaeresis
        "Mu&#776;ller",    // the combining mark as a reference
    };
    for (const char* spelling : spellings) {
        EXPECT_EQ(FilterText::Normalise(spelling), kMueller) << spelling;
    }
}

TEST(FilterTextTest, ReferencesToNoCharacterStayAsTyped)
{
    struct Case {
        const char* text;
        std::string normal;
    };
    const Case cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&lt;b&gt; &quot;x&quot;", "<b> \"x\""},
        {"AT&T and R&D", "AT&T and R&D"},
        {"&ouml without its end", "&ouml without its end"},
        {"&nosuchname;", "&nosuchname;"},
        {"&thetasymx;", "&thetasymx;"},
        {"&#;&#x;&#0;&#x0;", "&#;&#x;&#0;&#x0;"},
        {"&#1114112; &#x110000; &#99999999;", "&#1114112; &#x110000; &#99999999;"},
        {"&#55357; alone", "&#55357; alone"},
        {"&#56832; low alone", "&#56832; low alone"},
        {"&#55357;&#65; not a pair", "&#55357;A not a pair"},
        // One pass: a reference spelled out in the mail stays a reference.
        {"&amp;ouml;", "&ouml;"},
        {"&&uuml;&", "&\xC3\xBC&"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilterText::Normalise(c.text), c.normal) << c.text;
    }
}

TEST(FilterTextTest, CharactersBeyondTheBasicPlaneSurvive)
{
    for (const char* spelling : {"&#128512;", "&#x1F600;", "&#55357;&#56832;", "\xF0\x9F\x98\x80"}) {
        EXPECT_EQ(FilterText::Normalise(spelling), kGrinning) << spelling;
    }
    EXPECT_EQ(Utf8::FromUtf16(u"\U0001F600 Sale"), kGrinning + " Sale");
    const std::u16string lone = {u'a', char16_t{0xD83D}, u'b'};
    EXPECT_EQ(Utf8::FromUtf16(lone), "a\xEF\xBF\xBD" + std::string("b")) << "a lone surrogate";
}

TEST(FilterTextTest, TheMailsEntityTextComesBackAsTheCharactersItStandsFor)
{
    // How the mail keeps a decoded subject, and what a reader shows of it.
    const std::u16string shown = u"Gr\u00FC\u00DFe \"&\" <x> \u00A0\u20AC \u03A9 \u0416 \u4E2D \U0001F600 \u0001";
    const std::string entityText = ToEntityText(shown);
    ASSERT_TRUE(std::all_of(entityText.begin(), entityText.end(), [](char c) { return c > 0; }))
        << "entity text is ASCII";
    EXPECT_EQ(FilterText::Normalise(entityText), Utf8::FromUtf16(shown));
}

TEST(FilterTextTest, BytesOfNoCharacterStayWhileTheRestIsComposed)
{
    EXPECT_EQ(FilterText::Normalise("M\xFCller"), "M\xFCller") << "Latin-1 bytes are no character";
    EXPECT_EQ(FilterText::Normalise("\xFFu\xCC\x88\xC3"), "\xFF\xC3\xBC\xC3");
    const std::string ascii = "plain text, no reference\r\n";
    EXPECT_EQ(FilterText::Normalise(ascii), ascii);
}

TEST(FilterTextTest, APatternKeepsItsMeaning)
{
    struct Case {
        const char* pattern;
        std::string normal;
    };
    const Case cases[] = {
        {"M&uuml;ller", kMueller},
        {"Mu\xCC\x88ller [0-9]+", kMueller + " [0-9]+"},
        {"&#40;a&#41;&#x2a;", "\\(a\\)\\*"},
        {"&#65;&#x62;&#48;", "Ab0"},
        {"&amp;", "\\&"},
        {"(a|b)+ \\d", "(a|b)+ \\d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilterText::NormalisePattern(c.pattern), c.normal) << c.pattern;
    }
}

TEST(FilterTextTest, TheHeaderAsAReaderShowsIt)
{
    struct Case {
        const char* name;
        std::string header;
        std::string shown;
    };
    const Case cases[] = {
        {"Q word", Lines({"Subject: =?utf-8?q?Herr_M=C3=BCller?=", "X-Tag: plain"}),
         Lines({"Subject: Herr " + kMueller, "X-Tag: plain"})},
        {"B word", Lines({"Subject: =?UTF-8?B?SGVyciBNw7xsbGVy?="}), Lines({"Subject: Herr " + kMueller})},
        {"Latin-1 word", Lines({"Subject: =?iso-8859-1?q?M=FCller?= GmbH"}), Lines({"Subject: " + kMueller + " GmbH"})},
        {"two words", Lines({"Subject: =?utf-8?q?Herr?= =?utf-8?q?_M=C3=BCller?="}),
         Lines({"Subject: Herr " + kMueller})},
        // Words on both sides of a fold are adjacent: the fold goes with
        // the white space between them.
        {"folded", Lines({"Subject: =?utf-8?q?Herr?=", " =?utf-8?q?M=C3=BCller?="}),
         Lines({"Subject: Herr" + kMueller})},
        {"folded plain", Lines({"Subject: Herr", " M\xC3\xBCller", "X: y"}),
         Lines({"Subject: Herr", " " + kMueller, "X: y"})},
        {"split character", Lines({"Subject: =?utf-8?q?M=C3?=", " =?UTF-8?b?vA==?=ller"}),
         Lines({"Subject: " + kMueller})},
        {"split across charsets", Lines({"Subject: =?utf-8?q?M=C3?= =?iso-8859-1?q?=BCller?="}),
         Lines({"Subject: M\xC3\xC2\xBCller"})},
        {"open word", Lines({"Subject: =?utf-8?q?M=C3=BC", " ller"}),
         Lines({"Subject: " + kMueller.substr(0, 3), " ller"})},
        {"4-byte character", Lines({"Subject: =?utf-8?b?8J+YgA==?= Sale"}), Lines({"Subject: " + kGrinning + " Sale"})},
        {"raw UTF-8", Lines({"Subject: Herr " + kMueller}), Lines({"Subject: Herr " + kMueller})},
        {"raw Latin-1", Lines({"Subject: Herr M\xFCller =?utf-8?q?=C3=B6?="}),
         Lines({"Subject: Herr " + kMueller + " \xC3\xB6"})},
        {"no word", Lines({"Subject: =? not a word", "X: a=?b"}), Lines({"Subject: =? not a word", "X: a=?b"})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilterText::ShownHeader(c.header), c.shown) << c.name;
    }
}

TEST(FilterTextTest, TheBodyAsAReaderShowsIt)
{
    const std::vector<std::string> mime = {"From: a@example.net", "MIME-Version: 1.0"};
    const auto mail = [&mime](const std::vector<std::string>& rest) {
        std::vector<std::string> lines = mime;
        lines.insert(lines.end(), rest.begin(), rest.end());
        return Lines(lines);
    };
    struct Case {
        const char* name;
        std::string mail;
        std::string word;  // found in the shown body, in the one form
    };
    const Case cases[] = {
        {"quoted-printable",
         mail({"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
               "Herr M=C3=BC=", "ller"}),
         "Herr " + kMueller},
        {"base64",
         mail({"Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: base64", "",
               "R3LDvMOfZSBhdXMgS8O2bG4sIEhlcnIgTcO8bGxlcg0K"}),
         "Herr " + kMueller},
        {"Latin-1",
         mail(
             {"Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: 8bit", "", "Herr M\xFCller"}),
         "Herr " + kMueller},
        {"HTML reference", mail({"Content-Type: text/html; charset=us-ascii", "", "<p>Herr M&uuml;ller</p>"}),
         "Herr " + kMueller},
        {"4-byte character",
         mail({"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64", "", "8J+YgA=="}),
         kGrinning},
        {"no MIME, raw UTF-8", Lines({"From: a@example.net", "", "Herr " + kMueller}), "Herr " + kMueller},
    };
    for (const Case& c : cases) {
        const std::string shown = FilterText::Normalise(FilterText::ShownBody(c.mail));
        EXPECT_NE(shown.find(c.word), std::string::npos) << c.name << ": " << shown;
    }
    const std::string attachment =
        mail({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain", "", "see the file",
              "--b", "Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64", "",
              "SGVyciBNw7xsbGVy", "--b--"});
    EXPECT_EQ(FilterText::ShownBody(attachment).find(kMueller), std::string::npos) << "an attachment is not shown";
    // A plain body shows as it came, so a rule does not search it twice.
    const std::string plainBody = Lines({"Herr " + kMueller, "", "second paragraph"});
    EXPECT_EQ(FilterText::ShownBody(mail({"Content-Type: text/plain; charset=utf-8", ""}) + plainBody), plainBody);
    EXPECT_EQ(FilterText::ShownBody(Lines({"Subject: no MIME", ""}) + plainBody), plainBody);
}

// depth multiparts, each inside the last, around a text part whose
// quoted-printable lines fill the mail up to its size.
std::string NestedMail(size_t depth, size_t size)
{
    std::string mail = "MIME-Version: 1.0\r\n";
    for (size_t level = 0; level < depth; ++level) {
        const std::string boundary = "b" + std::to_string(level);
        mail += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n";
    }
    mail += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    while (mail.size() < size) {
        mail += "Herr M=C3=BCller\r\n";
    }
    return mail;
}

TEST(FilterTextTest, ADeeplyNestedMailCostsWorkInProportionToItsSize)
{
    // n multiparts around text: a walk that visits every open level for
    // every line grows with the square.
    constexpr size_t kBytesPerLevel = 80;
    const double growth = testsupport::GrowthFactor(
        [](size_t n) { (void)FilterText::ShownBody(NestedMail(n, n * kBytesPerLevel)); }, 1000);
    EXPECT_LT(growth, testsupport::kLinearGrowthLimit);
}

TEST(FilterTextTest, ANestedMailCostsWhatAFlatMailOfItsSizeCosts)
{
    // The same text below one multipart and below many, in mails of one
    // size: a walk that moves each line into every enclosing level's part
    // handles the deep mail's text some 30 times over.
    constexpr size_t kMailBytes = 400'000;
    // Well above the noise of a busy machine, well below the cost of a
    // walk whose work follows the depth.
    constexpr double kSameCostLimit = 2.0;
    struct Case {
        const char* name;
        size_t depth;
    };
    const Case cases[] = {
        {"text 30 levels deep", 30},
        {"text below the nesting bound", 2'000},
    };
    const std::string flat = NestedMail(1, kMailBytes);
    for (const Case& c : cases) {
        const std::string nested = NestedMail(c.depth, kMailBytes);
        const double ratio = testsupport::CostRatio([&nested] { (void)FilterText::ShownBody(nested); },
                                                    [&flat] { (void)FilterText::ShownBody(flat); }, kSameCostLimit);
        EXPECT_LT(ratio, kSameCostLimit) << c.name;
    }
}

}  // namespace
}  // namespace filter_text_test
