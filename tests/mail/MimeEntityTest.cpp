#include "mail/EmailException.h"
#include "mail/MimeEntity.h"
#include "mail/MultipartEntity.h"
#include "mail/TextEntity.h"
#include "tests/support/EntityOfData.h"
#include "tests/support/MailText.h"
#include "tests/support/WorkGrowth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::EntityOfData;
using testsupport::MailText;

namespace {

// The entity as written, read back by the test's own reader.
MailText Written(const MimeEntity& entity)
{
    return MailText::Of(entity.ToString());
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "|";
    }
    return text;
}

TEST(MimeEntityTest, NewMultipartText)
{
    MultipartEntity entity("mixed");
    const std::string& boundary = entity.GetBoundary();
    ASSERT_EQ(boundary.size(), 19u);
    EXPECT_EQ(boundary.substr(0, 11), "_next_part.");
    EXPECT_EQ(boundary.find_first_not_of(MultipartEntity::kBoundaryAlphabet, 11), std::string::npos);
    EXPECT_EQ(boundary.find('0'), std::string::npos);
    EXPECT_EQ(entity.ToString(), "Content-Type: multipart/mixed;\r\n    boundary=\"" + boundary +
                                     "\"\r\nMime-Version: 1.0\r\n\r\n--" + boundary + "--\r\n");
    EXPECT_NE(MultipartEntity("mixed").GetBoundary(), boundary);
    EXPECT_TRUE(entity.IsMultipartMixed());
    EXPECT_FALSE(MultipartEntity("alternative").IsMultipartMixed());
}

TEST(MimeEntityTest, ComposedDigestMail)
{
    MultipartEntity mail("alternative");
    mail.SetHeader("Subject", "Digest");
    mail.SetHeader("To", "user@example.com");
    mail.AddPart(TextEntity("plain text\r\nsecond line", "plain", "\"utf-8\""));
    TextEntity html("<html><body>x</body></html>", "html", "\"utf-8\"");
    html.SetHeader("Content-Transfer-Encoding", "base64");
    html.SetBody(std::string(100, 'Q'));
    mail.AddPart(html);

    const std::string b = mail.GetBoundary();
    EXPECT_EQ(mail.ToString(),
              "Content-Type: multipart/alternative;\r\n    boundary=\"" + b + "\"\r\n"
              "Mime-Version: 1.0\r\n"
              "Subject: Digest\r\n"
              "To: user@example.com\r\n"
              "\r\n"
              "--" + b + "\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "Content-Type: text/plain; charset=\"utf-8\"\r\n"
              "\r\n"
              "plain text\r\n"
              "second line\r\n"
              "--" + b + "\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Type: text/html; charset=\"utf-8\"\r\n"
              "\r\n" +
                  std::string(76, 'Q') + "\r\n" + std::string(24, 'Q') + "\r\n"
              "--" + b + "--\r\n");

    std::vector<std::string> headerLines;
    std::vector<std::string> bodyLines;
    mail.ToLines(headerLines, bodyLines);
    EXPECT_THAT(headerLines, ElementsAre("Content-Type: multipart/alternative;", "    boundary=\"" + b + "\"",
                                         "Mime-Version: 1.0", "Subject: Digest", "To: user@example.com"));
    EXPECT_THAT(bodyLines,
                ElementsAre("", "--" + b, "Content-Transfer-Encoding: quoted-printable",
                            "Content-Type: text/plain; charset=\"utf-8\"", "", "plain text", "second line", "--" + b,
                            "Content-Transfer-Encoding: base64", "Content-Type: text/html; charset=\"utf-8\"", "",
                            std::string(76, 'Q'), std::string(24, 'Q'), "--" + b + "--"));
}

TEST(MimeEntityTest, HeadersOrderAndLookups)
{
    MimeEntity entity;
    entity.SetHeader("subject", "s");
    entity.SetHeader("Mime-Version", "1.0");
    entity.SetHeader("From", "a@b");
    entity.SetHeader("Content-Type", "text/plain");
    EXPECT_THAT(Written(entity).FieldNames(), ElementsAre("Content-Type", "From", "Mime-Version", "subject"));

    entity.SetHeader("SUBJECT", "t");
    EXPECT_EQ(entity.ToString(), "Content-Type: text/plain\r\nFrom: a@b\r\nMime-Version: 1.0\r\nsubject: t\r\n\r\n");

    MimeEntity bare;
    EXPECT_FALSE(bare.IsMultipartMixed());
    EXPECT_EQ(bare.ToString(), "Content-Type: \r\n\r\n");

    const std::pair<const char*, bool> cases[] = {
        {"Multipart/Mixed; boundary=x", true},
        {"multipart/alternative", false},
        {"TEXT/PLAIN; charset=x", false},
    };
    for (const auto& [contentType, mixed] : cases) {
        MimeEntity e;
        e.SetHeader("content-type", contentType);
        EXPECT_EQ(e.IsMultipartMixed(), mixed) << contentType;
    }
}

TEST(MimeEntityTest, SetHeaderKeepsFoldsButNotInjectedLines)
{
    MimeEntity entity;
    entity.SetHeader("Subject", "a\r\nBcc: victim@example.com\nX\rY");
    entity.SetHeader("X-Folded", "one;\r\n    two");
    EXPECT_EQ(entity.ToString(),
              "Subject: a  Bcc: victim@example.com X Y\r\nX-Folded: one;\r\n    two\r\n\r\n");
}

// The composer never encodes, so the labels it adds say what the text
// already is: an unlabelled text of 7-bit bytes is plain US-ASCII (RFC
// 2045); of 8-bit bytes, in 8bit, UTF-8 when they are, else "unknown-8bit"
// (RFC 1428). A plain or HTML label that names no charset gets that charset
// for 8-bit bytes without a transfer encoding; any other label stays.
TEST(MimeEntityTest, DefaultHeaders)
{
    struct Case {
        const char* name;
        std::vector<std::string> header;
        std::vector<std::string> body;
        const char* contentType;
        const char* encoding;
    };
    const Case cases[] = {
        {"no label", {"Subject: s"}, {"price=20"}, "text/plain; charset=us-ascii", "7bit"},
        {"no label, UTF-8 text", {"Subject: s"}, {"ascii", "caf\xc3\xa9"}, "text/plain; charset=utf-8", "8bit"},
        {"no label, Latin-1 text", {"Subject: s"}, {"caf\xe9"}, "text/plain; charset=unknown-8bit", "8bit"},
        {"no label, a UTF-8 and a Latin-1 line",
         {"Subject: s"},
         {"caf\xc3\xa9", "caf\xe9"},
         "text/plain; charset=unknown-8bit",
         "8bit"},
        {"no label, 8-bit text said to be 7bit",
         {"Content-Transfer-Encoding: 7bit"},
         {"caf\xc3\xa9"},
         "text/plain; charset=utf-8",
         "7bit"},
        {"an empty label", {"Content-Type: "}, {"a"}, "text/plain; charset=us-ascii", "7bit"},
        {"a transfer encoding alone",
         {"Content-Transfer-Encoding: quoted-printable"},
         {"a=3D"},
         "text/plain; charset=us-ascii",
         "quoted-printable"},
        {"a label without a charset, UTF-8 text",
         {"Content-Type: text/html"},
         {"caf\xc3\xa9"},
         "text/html; charset=utf-8",
         "8bit"},
        {"a label without a charset, Latin-1 text, folded parameters",
         {"Content-Type: Text/Plain;", "\tformat=flowed;"},
         {"caf\xe9"},
         "Text/Plain;\r\n\tformat=flowed; charset=unknown-8bit",
         "8bit"},
        {"a label with a comment, UTF-8 text",
         {"Content-Type: text/plain (a comment)"},
         {"caf\xc3\xa9"},
         "text/plain (a comment); charset=utf-8",
         "8bit"},
        {"a label with a comment and parameters, Latin-1 text",
         {"Content-Type: TEXT/html (note) ; format=flowed"},
         {"caf\xe9"},
         "TEXT/html (note) ; format=flowed; charset=unknown-8bit",
         "8bit"},
        {"a charset only inside a quoted parameter",
         {"Content-Type: text/plain; name=\"a; charset=x\""},
         {"caf\xc3\xa9"},
         "text/plain; name=\"a; charset=x\"; charset=utf-8",
         "8bit"},
        {"a charset of another case",
         {"Content-Type: text/plain; CharSet=latin1"},
         {"caf\xe9"},
         "text/plain; CharSet=latin1",
         ""},
        {"a charset in the RFC 2231 form",
         {"Content-Type: text/plain; charset*=us-ascii'en'latin1"},
         {"caf\xe9"},
         "text/plain; charset*=us-ascii'en'latin1",
         ""},
        {"a label without a charset and an encoding",
         {"Content-Type: text/plain", "Content-Transfer-Encoding: 8bit"},
         {"caf\xc3\xa9"},
         "text/plain",
         "8bit"},
        {"a label of another type",
         {"Content-Type: application/octet-stream"},
         {"\xff\xfe"},
         "application/octet-stream",
         ""},
        {"a label and an encoding",
         {"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64"},
         {"YQ=="},
         "text/plain; charset=utf-8",
         "base64"},
        {"Mime-Version and a label", {"MIME-Version: 1.0", "Content-Type: text/html"}, {"a"}, "text/html", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MimeEntity entity(c.header, c.body);
        entity.SetDefaultHeaders();
        const MailText written = Written(entity);
        EXPECT_EQ(written.Field("content-type"), c.contentType);
        EXPECT_EQ(written.Field("Content-Transfer-Encoding"), c.encoding);
        EXPECT_EQ(written.Field("Mime-Version"), "1.0");
        EXPECT_EQ(written.BodyLines(), c.body);
    }
}

// A mail read and written back keeps its fields as they came, folds and
// empty values included; a multipart/mixed one given a part, as the report
// link does, keeps its preamble and each of its parts.
TEST(MimeEntityTest, ReadingMailText)
{
    const std::string folded = "Subject: one\r\n two\r\nX-Empty:\r\nTo: a@b\r\n\r\nbody\r\n";
    EXPECT_EQ(EntityOfData(folded).ToString(), folded);

    MimeEntity multipart = EntityOfData(
        "From: a@b\r\n"
        "Content-Type: multipart/mixed;\r\n"
        "\tboundary=xyz\r\n"
        "\r\n"
        "preamble\r\n"
        "--xyz\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "first\r\n"
        "--xyz\r\n"
        "Content-Type: text/html\r\n"
        "\r\n"
        "<p>second</p>\r\n"
        "\r\n"
        "--xyz--\r\n");
    EXPECT_EQ(multipart.GetBoundary(), "xyz");
    ASSERT_TRUE(multipart.IsMultipartMixed());
    multipart.AddPart(TextEntity("third", "plain", "x"));
    const MailText written = Written(multipart);
    EXPECT_THAT(written.Preamble(), ElementsAre("preamble"));
    const std::vector<MailText> parts = written.Parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].Field("Content-Type"), "text/plain");
    EXPECT_THAT(parts[0].BodyLines(), ElementsAre("first"));
    EXPECT_THAT(parts[1].BodyLines(), ElementsAre("<p>second</p>", ""));
    EXPECT_THAT(parts[2].BodyLines(), ElementsAre("third"));
}

// A multipart's epilogue (every line after its close delimiter, a
// delimiter line among them too) goes out after the close delimiter as it
// came, on every level, in ToLines and ToString alike.
TEST(MimeEntityTest, AMultipartKeepsItsEpilogue)
{
    struct Case {
        const char* name;
        std::vector<std::string> body;
    };
    const Case cases[] = {
        {"text after the close delimiter",
         {"preamble", "--b", "Content-Type: text/plain", "", "one", "--b--", "the epilogue", "", "last line"}},
        {"an empty line after the close delimiter", {"--b", "Content-Type: text/plain", "", "one", "--b--", ""}},
        {"delimiter lines after the close delimiter",
         {"--b", "Content-Type: text/plain", "", "one", "--b--", "--b", "Content-Type: text/plain", "", "two",
          "--b--"}},
        {"the epilogue of a nested multipart",
         {"--b", "Content-Type: multipart/alternative; boundary=c", "", "--c", "Content-Type: text/plain", "", "inner",
          "--c--", "inner epilogue", "--b--", "outer epilogue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MimeEntity mail({"Content-Type: multipart/mixed; boundary=b"}, c.body);
        // Readers take no part from the epilogue: a part added comes after
        // the one part.
        MimeEntity added(mail);
        added.AddPart(TextEntity("added", "plain", "x"));
        const std::vector<MailText> parts = Written(added).Parts();
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_THAT(parts[1].BodyLines(), ElementsAre("added"));
        std::vector<std::string> headerLines;
        std::vector<std::string> bodyLines;
        mail.ToLines(headerLines, bodyLines);
        std::vector<std::string> expected = {""};  // the line that ends the header
        expected.insert(expected.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(bodyLines, expected);
        std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
        for (const std::string& line : c.body) {
            text += line + "\r\n";
        }
        EXPECT_EQ(mail.ToString(), text);
    }
}

// The boundary is the Content-Type's parameter, read as MIME readers read
// it: a quoted one whole, blanks and comments around "=" and ";", the RFC
// 2231 form; and only a multipart has one.
TEST(MimeEntityTest, Boundaries)
{
    struct Case {
        std::vector<std::string> headerLines;
        const char* boundary;
    };
    const Case cases[] = {
        {{"Content-Type: multipart/alternative; boundary=\"abc\""}, "abc"},
        {{"Content-Type: multipart/mixed;", "\tboundary=xyz"}, "xyz"},
        {{"content-type: multipart/mixed; BOUNDARY=Mixed_Case; charset=x"}, "Mixed_Case"},
        {{"Content-Type: multipart/mixed; boundary=\"a b\""}, "a b"},
        {{"Content-Type: multipart/mixed; boundary=\"Part 1.2 x\""}, "Part 1.2 x"},
        {{"Content-Type: multipart/related; boundary=\"b1\";type=\"text/html\""}, "b1"},
        {{"Content-Type: multipart/related; boundary=b1;type=text/html"}, "b1"},
        {{"Content-Type: multipart/mixed; boundary = \"b1\""}, "b1"},
        {{"Content-Type: multipart/mixed (a comment); boundary=(and another)b1"}, "b1"},
        {{"Content-Type: multipart/signed;", " boundary*=ansi-x3.4-1968''EeQfGwPcQSOJBaQU"}, "EeQfGwPcQSOJBaQU"},
        {{"Content-Type: multipart/mixed; boundary*0=\"Part\"; boundary*1=\" 1\""}, "Part 1"},
        {{"Content-Type: multipart/mixed; boundary=----=_NextPart_000_0001"}, "----=_NextPart_000_0001"},
        {{"X-Other: boundary=no", "Content-Type: multipart/mixed"}, ""},
        {{"Content-Type: text/plain; boundary=no"}, ""},
        {{"Content-Type: text/plain; x-note=\"multipart/mixed\"; boundary=no"}, ""},
    };
    for (const Case& c : cases) {
        MimeEntity entity(c.headerLines, {});
        EXPECT_EQ(entity.GetBoundary(), c.boundary) << c.headerLines.front();
    }
}

TEST(MimeEntityTest, WrappingAReceivedMailForTheReportLink)
{
    MimeEntity mail({"Received: from a", "Received: from b", "From: a@b", "Subject: hi",
                     "Content-Type: text/plain; charset=us-ascii"},
                    {"hello", "."});
    EXPECT_FALSE(mail.IsMultipartMixed());

    MultipartEntity wrapper("mixed");
    MimeEntity noBoundary;
    noBoundary.AddPart(mail);
    EXPECT_EQ(noBoundary.ToString(), MimeEntity().ToString()) << "nothing is added without a boundary";

    wrapper.AddPart(mail);
    wrapper.AddPart(TextEntity("<a href=\"x\">report</a>", "html", "\"utf-8\""));
    // The received order, the wrapper's own fields where the mail's
    // Content-Type stood; the part keeps its MIME fields alone.
    std::vector<std::string> headerLines;
    std::vector<std::string> bodyLines;
    wrapper.ToLines(headerLines, bodyLines);
    const std::string b = wrapper.GetBoundary();
    EXPECT_EQ(Joined(headerLines),
              "Received: from a|Received: from b|From: a@b|Subject: hi|"
              "Content-Type: multipart/mixed;|    boundary=\"" +
                  b + "\"|Mime-Version: 1.0|");
    EXPECT_EQ(Joined(bodyLines), "|--" + b + "|Content-Type: text/plain; charset=us-ascii||hello|.|--" + b +
                                     "|Content-Transfer-Encoding: quoted-printable|"
                                     "Content-Type: text/html; charset=\"utf-8\"||<a href=\"x\">report</a>|--" +
                                     b + "--|");
}

// The sender's bytes belong to their multipart: its preamble stays in it
// when it is wrapped; only its non-MIME fields move up.
TEST(MimeEntityTest, AddingAMultipartKeepsItsPreamble)
{
    MimeEntity inner({"Content-Type: multipart/alternative; boundary=in", "Subject: s"},
                     {"preamble", "--in", "", "text", "--in--"});
    MultipartEntity outer("mixed");
    outer.AddPart(inner);
    const MailText written = Written(outer);
    EXPECT_THAT(written.Preamble(), IsEmpty());
    EXPECT_EQ(written.Field("Subject"), "s");
    const std::vector<MailText> parts = written.Parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Field("Subject"), "");
    EXPECT_THAT(parts[0].Preamble(), ElementsAre("preamble"));
    EXPECT_EQ(parts[0].Parts().size(), 1u);
}

TEST(MimeEntityTest, PartsAreNeverLost)
{
    // A part without header lines, a part holding a lone "." line, and a last
    // part whose close delimiter never came.
    const MimeEntity mail({"Content-Type: multipart/mixed; boundary=b"},
                          {"--b", "", "no header", "", "second paragraph", "--b", "Content-Type: text/plain", "",
                           "before", ".", "after", "--b", "Content-Type: text/plain", "", "truncated"});
    const std::vector<MailText> parts = Written(mail).Parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_THAT(parts[0].HeaderLines(), IsEmpty());
    EXPECT_THAT(parts[0].BodyLines(), ElementsAre("no header", "", "second paragraph"));
    EXPECT_THAT(parts[1].BodyLines(), ElementsAre("before", ".", "after"));
    EXPECT_THAT(parts[2].BodyLines(), ElementsAre("truncated"));

    // Lines between two delimiters without an empty line: a header when its
    // first line is a field, else text; either way they go out as they
    // came, without an empty line added, as do two delimiters in a row.
    const std::vector<std::string> looseBody = {"--b", "Content-Type: text/plain", "--b", "just text",        "--b",
                                                "--b", "no header line",           "",    "body after blank", "--b--"};
    const MimeEntity loose({"Content-Type: multipart/mixed; boundary=b"}, looseBody);
    ASSERT_EQ(loose.GetParts().size(), 4u);
    EXPECT_EQ(loose.GetParts()[0].GetHeaders().size(), 1u);
    EXPECT_EQ(loose.GetParts()[1].GetBodyLineCount(), 1u);
    EXPECT_EQ(loose.GetParts()[2].GetBodyLineCount(), 0u);
    EXPECT_EQ(loose.GetParts()[3].GetBodyLineCount(), 3u) << "no header: every line is text";
    std::vector<std::string> header;
    std::vector<std::string> body;
    loose.ToLines(header, body);
    body.erase(body.begin());
    EXPECT_EQ(body, looseBody);
}

// A delimiter is a whole line: "--", the boundary, then only "--" and
// blanks. The marker anywhere else in a line is text, even where the
// boundary overlaps itself.
TEST(MimeEntityTest, DelimitersAreWholeLines)
{
    const MimeEntity mail({"Content-Type: multipart/mixed; boundary=\"a-a-a\""},
                          {"pre --a-a-a", "--a-a-a", "", "one", "The old mail used the line --a-a-a-- as its end.",
                           " --a-a-a", "--a-a-a \t", "", "-a-a-a-a", "--a-a-a-x", "--a-a-a--x", "two", "--a-a-a-- ",
                           "--a-a-a", "", "epilogue"});
    ASSERT_EQ(mail.GetParts().size(), 2u);
    EXPECT_EQ(mail.GetBodyLineCount(), 1u) << "the preamble";
    EXPECT_EQ(mail.GetParts()[0].GetBodyLineCount(), 3u);
    EXPECT_EQ(mail.GetParts()[1].GetBodyLineCount(), 4u);
    EXPECT_TRUE(mail.IsWellFormed());
    // The delimiter lines go out as they came, their blanks included.
    std::vector<std::string> header;
    std::vector<std::string> body;
    mail.ToLines(header, body);
    EXPECT_THAT(body, testing::Contains("--a-a-a \t"));
    EXPECT_THAT(body, testing::Contains("--a-a-a-- "));
}

// A structure readers would each take their own way is not well-formed:
// a multipart without a boundary, or without a delimiter line of it, and a
// nested multipart whose delimiter lines are an enclosing one's.
TEST(MimeEntityTest, WhichStructuresAreWellFormed)
{
    struct Case {
        const char* name;
        std::vector<std::string> header;
        std::vector<std::string> body;
        bool wellFormed;
    };
    const std::string mixed = "Content-Type: multipart/mixed; boundary=b";
    const Case cases[] = {
        {"a text", {"Content-Type: text/plain"}, {"--b", "text"}, true},
        {"no Content-Type", {"Subject: s"}, {"text"}, true},
        {"a multipart", {mixed}, {"--b", "", "one", "--b--"}, true},
        {"a multipart without its close delimiter", {mixed}, {"--b", "", "one"}, true},
        {"nested multiparts",
         {mixed},
         {"--b", "Content-Type: multipart/alternative; boundary=c", "", "--c", "", "one", "--c--", "--b--"},
         true},
        {"a nested boundary that begins with the outer one",
         {mixed},
         {"--b", "Content-Type: multipart/alternative; boundary=b-1", "", "--b-1", "", "one", "--b-1--", "--b--"},
         true},
        {"a multipart without a boundary", {"Content-Type: multipart/mixed"}, {"--b", "", "one", "--b--"}, false},
        {"an empty boundary", {"Content-Type: multipart/mixed; boundary=\"\""}, {"--", "", "one", "----"}, false},
        {"no delimiter line", {mixed}, {"text", "-- b", "text --b"}, false},
        {"a close delimiter only", {mixed}, {"--b--", "text"}, false},
        {"a nested multipart reusing its parent's boundary",
         {mixed},
         {"--b", "Content-Type: multipart/alternative; boundary=b", "", "--b", "", "one", "--b--", "--b--"},
         false},
        {"a nested boundary whose delimiter closes the outer one",
         {mixed},
         {"--b", "Content-Type: multipart/alternative; boundary=\"b--\"", "", "--b--", "", "one", "--b----"},
         false},
        {"a grandparent's boundary reused",
         {mixed},
         {"--b", "Content-Type: multipart/alternative; boundary=c", "", "--c",
          "Content-Type: multipart/related; boundary=b", "", "--b", "", "one", "--b--", "--c--", "--b--"},
         false},
        {"a nested multipart without a delimiter",
         {mixed},
         {"--b", "Content-Type: multipart/alternative; boundary=c", "", "no part", "--b--"},
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MimeEntity(c.header, c.body).IsWellFormed(), c.wellFormed) << c.name;
    }
}

TEST(MimeEntityTest, DeepNestingKeepsTheBodyAsLines)
{
    const size_t levels = MimeEntity::kMaxNestingDepth + 3;
    std::string text = "Subject: deep\r\n";
    for (size_t level = 0; level < levels; ++level) {
        const std::string boundary = "b" + std::to_string(level) + "x";
        text += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n";
    }
    text += "\r\ninnermost text\r\n";
    const std::string written = EntityOfData(text).ToString();

    // A level read as parts is written with its close delimiter; a deeper
    // one as the lines it came with, which have none.
    for (size_t level = 0; level < levels; ++level) {
        const std::string close = "\r\n--b" + std::to_string(level) + "x--\r\n";
        EXPECT_EQ(written.find(close) != std::string::npos, level < MimeEntity::kMaxNestingDepth) << level;
    }
    EXPECT_NE(written.find("innermost text"), std::string::npos);
}

TEST(MimeEntityTest, AFieldReadReplacesTheFieldsHeldUnderItsName)
{
    MimeEntity entity;
    entity.SetHeader("Subject", "old");
    entity.SetHeader("X-Kept", "1");
    entity.ParseHeaders({"subject: new", "X-Added: 2", "SUBJECT: newer"});
    std::vector<std::string> fields;
    for (const MimeEntity::HeaderField& field : entity.GetHeaders()) {
        fields.push_back(field.name + ": " + field.value);
    }
    EXPECT_THAT(fields, testing::ElementsAre("X-Kept: 1", "subject: new", "X-Added: 2", "SUBJECT: newer"));
}

TEST(MimeEntityTest, AHeaderOfManyNamesCostsWorkInProportionToItsSize)
{
    // n fields of n names: a look at every name read before for each new
    // one grows with the square.
    const double growth = testsupport::GrowthFactor(
        [](size_t n) {
            std::vector<std::string> header;
            for (size_t field = 0; field < n; ++field) {
                header.push_back("X-" + std::to_string(field) + ": a");
            }
            const MimeEntity entity(std::move(header), {"body"});
            EXPECT_EQ(entity.GetHeaders().size(), n);
        },
        2000);
    EXPECT_LT(growth, testsupport::kLinearGrowthLimit);
}

TEST(MimeEntityTest, CopiesAreDeep)
{
    MultipartEntity original("mixed");
    original.AddPart(TextEntity("one", "plain", "x"));
    const MimeEntity copy(original);
    const std::string copied = copy.ToString();
    original.AddPart(TextEntity("two", "plain", "x"));
    original.SetHeader("Subject", "changed");
    EXPECT_EQ(copy.ToString(), copied);
    EXPECT_EQ(copy.GetBoundary(), original.GetBoundary());
}

}  // namespace

namespace {

// The header lines of the entity's text: each without its CR LF.
std::vector<std::string> HeaderLinesOf(const MimeEntity& entity)
{
    return Written(entity).HeaderLines();
}

}  // namespace

// What a reader may expect of every header line the composer writes: no
// NUL, no bare CR or LF, never white space only (a reader takes it for the
// end of the header), at most 998 bytes; and the value read back is the
// one set, apart from the white space of folds.
TEST(MimeEntityTest, HeaderLinesAreFoldedWithoutNulOrBlankLines)
{
    const std::string words = [] {
        std::string text;
        for (int i = 0; i < 300; ++i) {
            text += "word" + std::to_string(i) + " ";
        }
        return text + "end";
    }();
    struct Case {
        const char* what;
        std::string value;
        std::vector<std::string> lines;  // empty: folded, and checked by the rules
        std::string unfolded = {};
    };
    const Case cases[] = {
        {"a NUL", std::string("no\0reply", 8), {"Subject: noreply"}},
        {"a fold before blanks only", "one\r\n   \r\n\ttwo", {"Subject: one   ", "\ttwo"}},
        {"a fold at the end", "one\r\n ", {"Subject: one "}},
        {"a fold at the start", "\r\n one", {"Subject: ", " one"}},
        {"a kept fold", "one;\r\n two", {"Subject: one;", " two"}},
        {"a line break that is no fold", "a\r\nBcc: x@evil.test", {"Subject: a  Bcc: x@evil.test"}},
        {"a long line of words", words, {}, words},
        {"a long line after a fold", "short\r\n " + words, {}, "short " + words},
        {"exactly the longest line", std::string(998 - 9, 'x'), {"Subject: " + std::string(998 - 9, 'x')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MimeEntity entity;
        entity.SetHeader("Subject", c.value);
        const std::vector<std::string> lines = HeaderLinesOf(entity);
        if (!c.lines.empty()) {
            EXPECT_EQ(lines, c.lines);
        }
        std::string unfolded;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), MimeEntity::kMaxLineLength);
            EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
            EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of white space only";
            unfolded += line;
        }
        if (c.lines.empty()) {
            EXPECT_GT(lines.size(), 1U);
            EXPECT_EQ(unfolded, "Subject: " + c.unfolded) << "folds only add line ends";
        }
    }
}

// A line longer than 998 bytes without a blank to fold it at is refused,
// and the field keeps its value; a received field like it is written as
// it came (it was not ours to mend).
TEST(MimeEntityTest, AHeaderThatCannotBeFoldedIsRefused)
{
    MimeEntity entity;
    entity.SetHeader("Subject", "kept");
    EXPECT_THROW(entity.SetHeader("Subject", std::string(990, 'x') + " " + std::string(1000, 'y')), EmailException);
    EXPECT_THROW(entity.SetHeader("Subject", std::string(1200, 'x') + "   "), EmailException);
    EXPECT_EQ(Written(entity).Field("Subject"), "kept");

    MimeEntity received = EntityOfData("Subject: " + std::string(1200, 'z') + "\r\n\r\nbody\r\n");
    EXPECT_EQ(HeaderLinesOf(received), std::vector<std::string>{"Subject: " + std::string(1200, 'z')});
}

// A received mail written back: its fields in their order, each folded
// field with its lines as they came (no blank added, folds kept), a field
// with an empty value kept, a field whose name a reader could read
// otherwise dropped with its folds, no line with a CR or LF inside and no
// fold of blanks and NULs (written without its NULs it would end the
// header).
TEST(MimeEntityTest, AReceivedHeaderIsWrittenBackAsItCame)
{
    const std::vector<std::string> received = {
        "Received: from a.example (a.example [198.51.100.1])",
        "\tby b.example with ESMTP id 123",
        "\tfor <bob@example.org>; Tue, 15 Dec 2026 10:00:00 +0000",
        "Subject:no blank after the colon",
        "X-Empty:",
        std::string(" \0\0", 3),
        std::string("\0\0", 2),
        std::string("X-A\rB: v"),
        " a fold of the dropped field",
        std::string("X-N\0ul: v", 10),
        "Bad Name: v",
        "DKIM-Signature: v=1; a=rsa-sha256;",
        "  h=from:subject; b=abc",
        "Comments: first",
        "From: a@outside.example",
        "Comments: second",
        "Content-Type: text/plain;",
        " charset=us-ascii",
    };
    MimeEntity mail(received, {"body"});
    std::vector<std::string> headerLines;
    std::vector<std::string> bodyLines;
    mail.ToLines(headerLines, bodyLines);
    EXPECT_THAT(headerLines,
                ElementsAre(received[0], received[1], received[2], received[3], received[4], received[11], received[12],
                            received[13], received[14], received[15], received[16], received[17]));

    // Changed where it stands; a new field goes last.
    mail.SetHeader("Content-Type", "text/html");
    mail.SetHeader("X-New", "added");
    headerLines.clear();
    mail.ToLines(headerLines, bodyLines);
    EXPECT_EQ(headerLines[headerLines.size() - 2], "Content-Type: text/html");
    EXPECT_EQ(headerLines.back(), "X-New: added");
}

// Every line the composer writes ends in CR LF and holds no other CR or LF,
// whatever the body lines hold.
TEST(MimeEntityTest, EveryWrittenLineEndsInCrLf)
{
    MimeEntity mail({"Subject: s", "Content-Type: text/plain;", "\tcharset=us-ascii"}, {"a\rb", "c\nd", "e"});
    MultipartEntity wrapper("mixed");
    wrapper.AddPart(mail);
    wrapper.AddPart(TextEntity("x\ry", "html", "\"utf-8\""));
    const std::string text = wrapper.ToString();
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r') {
            ASSERT_TRUE(at + 1 < text.size() && text[at + 1] == '\n') << at << ": " << text;
        } else if (text[at] == '\n') {
            ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << at << ": " << text;
        }
    }
    std::vector<std::string> headerLines;
    std::vector<std::string> bodyLines;
    wrapper.ToLines(headerLines, bodyLines);
    for (const std::vector<std::string>* lines : {&headerLines, &bodyLines}) {
        for (const std::string& line : *lines) {
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        }
    }
}

// Reading back what was written gives the same text, a mail whose head
// came out empty included.
TEST(MimeEntityTest, WrittenTextReadsBackTheSame)
{
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> mails = {
        {{}, {"body without a head", "", "second paragraph"}},
        {{"Bad Name: dropped"}, {"only a body is left", "", "and more"}},
        {{"Received: from a", "\tby b", "Subject: s"}, {"text", "", "more"}},
        {{"Content-Type: multipart/mixed; boundary=b", "From: a@b"},
         {"preamble", "--b", "Content-Type: text/plain", "", "one", "", "two", "--b--"}},
    };
    for (const auto& [header, body] : mails) {
        const std::string written = MimeEntity(header, body).ToString();
        SCOPED_TRACE(written);
        EXPECT_EQ(EntityOfData(written).ToString(), written);
    }
}
