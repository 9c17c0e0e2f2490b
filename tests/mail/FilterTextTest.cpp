#include "mail/FilterText.h"

#include "framework/Utf8.h"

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

// A rule's value is read as typed to meet the mail's entity text: its
// references are characters; a mail's text is composed, its references
// left as a reader of a plain text shows them.
TEST(FilterTextTest, EverySpellingOfOneWordHasOneForm)
{
    struct Case {
        const char* spelling;
        bool inText;  // a text of the mail is the word too
    };
    const Case cases[] = {
        {"M\xC3\xBCller", true},     // typed on the page
        {"Mu\xCC\x88ller", true},    // decomposed: u and the combining diaeresis
        {"M&uuml;ller", false},     // the mail's entity text
        {"M&#252;ller", false},     // a decimal reference
        {"M&#xFC;ller", false},     // hexadecimal, either case
        {"M&#XfC;ller", false},
        {"Mu&#776;ller", false},    // the combining mark as a reference
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilterText::NormaliseRule(c.spelling), kMueller) << c.spelling;
        EXPECT_EQ(FilterText::Normalise(c.spelling) == kMueller, c.inText) << c.spelling;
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
        {"&#55357;Z#56832; not a pair", "&#55357;Z#56832; not a pair"},
        // One pass: a reference spelled out stays a reference.
        {"&amp;ouml;", "&ouml;"},
        {"&&uuml;&", "&\xC3\xBC&"},
        {"&#55&#55;0;", "&#5570;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilterText::NormaliseRule(c.text), c.normal) << c.text;
    }
}

TEST(FilterTextTest, CharactersBeyondTheBasicPlaneSurvive)
{
    for (const char* spelling : {"&#128512;", "&#x1F600;", "&#55357;&#56832;", "\xF0\x9F\x98\x80"}) {
        EXPECT_EQ(FilterText::NormaliseRule(spelling), kGrinning) << spelling;
    }
    EXPECT_EQ(FilterText::Normalise(kGrinning + " Sale"), kGrinning + " Sale");
    EXPECT_EQ(Utf8::FromUtf16(u"\U0001F600 Sale"), kGrinning + " Sale");
    const std::u16string lone = {u'a', char16_t{0xD83D}, u'b'};
    EXPECT_EQ(Utf8::FromUtf16(lone), "a\xEF\xBF\xBD" + std::string("b")) << "a lone surrogate";
}

// The form is a fixed point: a text in it, or brought into it, comes back
// as it is, whatever references or marks it holds.
TEST(FilterTextTest, TheFormOfAFormIsItself)
{
    const char* texts[] = {
        "&#55&#55;0;", "&#5570;", "Br&ouml;tchen", "Mu\xCC\x88ller", "M\xFCller \xC3", "&amp;lt;",
        "\xE1\x84\x80\xE1\x85\xA1",
    };
    for (const char* text : texts) {
        const std::string once = FilterText::Normalise(text);
        EXPECT_EQ(FilterText::Normalise(once), once) << text;
        const std::string rule = FilterText::NormaliseRule(text);
        EXPECT_EQ(FilterText::Normalise(rule), rule) << text;
    }
    EXPECT_EQ(FilterText::Normalise("Br&ouml;tchen"), "Br&ouml;tchen") << "a text's references stand";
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
        // Encoded text holds no blank: a word left open is text, and the
        // word after it is read.
        {"open word", Lines({"Subject: =?utf-8?q?M=C3=BC", " ller"}), Lines({"Subject: =?utf-8?q?M=C3=BC", " ller"})},
        {"open word, then a word", Lines({"Subject: =?utf-8?q?open =?utf-8?q?=C3=A9t=C3=A9?="}),
         Lines({"Subject: =?utf-8?q?open \xC3\xA9t\xC3\xA9"})},
        {"open word, a fold, a word", Lines({"Subject: =?utf-8?q?open", " =?utf-8?q?=C3=A9t=C3=A9?="}),
         Lines({"Subject: =?utf-8?q?open", " \xC3\xA9t\xC3\xA9"})},
        {"a question mark in the text", Lines({"Subject: =?utf-8?q?a?b?="}), Lines({"Subject: =?utf-8?q?a?b?="})},
        // A charset may carry an RFC 2231 language; the name is read
        // without it, and names of one charset join.
        {"language", Lines({"Subject: =?utf-8*en?q?=C3=A9t=C3=A9?= =?UTF-8*EN?B?w6l0w6k=?="}),
         Lines({"Subject: \xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9"})},
        {"language, then a split character", Lines({"Subject: =?utf-8*en?q?Re:_=C3?= =?utf-8?q?=A9t=C3=A9?="}),
         Lines({"Subject: Re: \xC3\xA9t\xC3\xA9"})},
        {"utf8 beside utf-8", Lines({"Subject: =?utf-8?q?=C3?= =?utf8?q?=A9t=C3=A9?="}),
         Lines({"Subject: \xC3\xA9t\xC3\xA9"})},
        // Bare 8-bit text that is no UTF-8 is read in the declared charset.
        {"declared charset", Lines({"X-Ort: \xF0\xD2\xC9", "Content-Type: text/plain;", "\tcharset=koi8-r"}),
         Lines({"X-Ort: \xD0\x9F\xD1\x80\xD0\xB8", "Content-Type: text/plain;", "\tcharset=koi8-r"})},
        // A header field shows a reference as it stands.
        {"reference", Lines({"X-Ort: Z&uuml;richsee"}), Lines({"X-Ort: Z&uuml;richsee"})},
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
        {"HTML dash", mail({"Content-Type: text/html", "", "<p>x&#150;y</p>"}), "x\xE2\x80\x93y"},
        {"plain reference", mail({"Content-Type: text/plain", "", "Herr M&uuml;ller"}), "Herr M&uuml;ller"},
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
    const std::string plainReference = mail({"Content-Type: text/plain", "", "Herr M&uuml;ller"});
    EXPECT_EQ(FilterText::ShownBody(plainReference).find(kMueller), std::string::npos)
        << "a plain part shows its references as they stand";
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
