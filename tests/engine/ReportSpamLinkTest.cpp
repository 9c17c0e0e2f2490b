// The report-spam part of a delivered mail: the link and the composed mail,
// for a single-part mail and for one that is already multipart/mixed.

#include "engine/ReportSpamLink.h"

#include "mail/AsciiCase.h"
#include "tests/engine/RecipientMail.h"
#include "tests/support/MailText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ReadAsRecipient;
using testsupport::RecipientPart;

// Each line gets its own CR LF, the last one too, so {"a", "b"} gives "a\r\nb\r\n" and an empty
// vector gives "". The expectations rely on this: a body written this way ends with a line end,
// and that line end has to reach the recipient.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// The decoded body of the mail's last part.
std::string LastPartText(const std::vector<std::string>& header, const std::vector<std::string>& body)
{
    // A mail in which no part is found yields "", so a missing report part fails the caller's
    // comparison instead of calling back() on an empty vector.
    const std::vector<testsupport::MailText> parts = testsupport::MailText(header, body).Parts();
    return parts.empty() ? std::string() : parts.back().DecodedBody();
}

// The last argument chooses how both ids are written, while the host, the port and the order of
// the parameters stay the same. The port is written even when it is 80.
TEST(ReportSpamLinkTest, TheLinkCarriesBothIdsPlainOrInBase64)
{
    // The base64 is taken over the id's digits as text, not over its number: "12" is the two bytes
    // 0x31 0x32, hence MTI=, and "0" is the one byte 0x30, hence MA==. The padding signs stand in
    // the query unescaped.
    EXPECT_EQ(ReportSpamLink::BuildLink("192.0.2.10", "4044", "12", "0", true),
              "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=MTI=&bayesian_id=MA==");
    EXPECT_EQ(ReportSpamLink::BuildLink("gateway.example", "80", "12", "7", false),
              "http://gateway.example:80/ReportSpam.srv?delivered_id=12&bayesian_id=7");
}

// Follows a mail without any MIME field through AddPart, which rewrites both vectors in place. The
// checks go from the header to the raw body lines and then to the decoded report part, because the
// link is in base64 and can't be found in the raw text.
TEST(ReportSpamLinkTest, ASinglePartMailBecomesMixedWithTheReportAttached)
{
    std::vector<std::string> header = {"From: a@outside.example", "Subject: figures", "X-ZARN-status: Clean"};
    // Body lines are held without line ends and with their leading dots still doubled for SMTP.
    // The second line must come out with both dots: removing one here would let the receiving
    // server strip another.
    std::vector<std::string> body = {"first line", "..stuffed line stays", "last line"};
    const std::string link = "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=MQ==&bayesian_id=MA==";
    // The last argument sets the report part's disposition: false gives attachment, as checked
    // below, and true gives inline, as in the test of the mixed mail.
    ASSERT_TRUE(ReportSpamLink::AddPart(header, body, link, false));

    const std::string head = Joined(header);
    EXPECT_THAT(head, HasSubstr("Content-Type: multipart/mixed;"));
    EXPECT_THAT(head, HasSubstr("Subject: figures\r\n"));
    EXPECT_THAT(head, HasSubstr("X-ZARN-status: Clean\r\n"));
    // This has to be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(body.empty());
    EXPECT_NE(body.front(), "") << "the delivery writes the header's end itself";
    const std::string text = Joined(body);
    EXPECT_THAT(text, HasSubstr("first line\r\n..stuffed line stays\r\nlast line\r\n"));
    EXPECT_THAT(text, HasSubstr("Content-Disposition: attachment; filename=ReportSpam.html\r\n"));
    EXPECT_THAT(text, HasSubstr("Content-Type: text/html; charset=\"utf-8\"; name=ReportSpam.html\r\n"));
    EXPECT_THAT(text, HasSubstr("Content-Transfer-Encoding: base64\r\n"));
    // Contains compares whole lines, so this rules out a line that is a single dot, which would
    // end the SMTP DATA early. The line with the doubled dot does not match it.
    EXPECT_THAT(body, Not(Contains(".")));
    // 76 is the longest line that base64 in MIME may have. The report's HTML is 151 bytes with its
    // line end, which makes 204 base64 characters, so it passes only if the encoder breaks it over
    // at least three lines.
    for (const std::string& line : body) {
        EXPECT_LE(line.size(), 76u) << line;
    }
    // The link stands in the href exactly as it was passed in, its & included, and the HTML ends
    // with a CR LF that is part of the encoded text.
    EXPECT_EQ(LastPartText(header, body),
              "<html><body><a href=\"" + link + "\" >Report this email as spam</a><br/><br/></body></html>\r\n");
}

// A mail that is already multipart/mixed isn't wrapped again: the new part joins the sender's
// parts under the sender's boundary.
TEST(ReportSpamLinkTest, AMixedMailGetsThePartAddedLastAndInlineWhenAsked)
{
    std::vector<std::string> header = {"From: a@outside.example", "Mime-Version: 1.0",
                                       "Content-Type: multipart/mixed; boundary=\"outer\""};
    std::vector<std::string> body = {"--outer", "Content-Type: text/plain", "", "text part", "--outer",
                                     "Content-Type: application/pdf", "Content-Transfer-Encoding: base64", "",
                                     "JVBERi0xLjQK", "--outer--"};
    ASSERT_TRUE(ReportSpamLink::AddPart(
        header, body, "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=Mg==&bayesian_id=MA==", true));

    const testsupport::MailText mail(header, body);
    // Two parts came in, so three must go out. Wrapping the mail would instead give two at the top
    // level, the old multipart and the report, under another boundary, which the next check would
    // also show.
    ASSERT_EQ(mail.Parts().size(), 3u);
    EXPECT_EQ(mail.Boundary(), "outer");
    const std::string text = Joined(body);
    EXPECT_THAT(text, HasSubstr("Content-Disposition: inline; filename=ReportSpam.html\r\n"));
    EXPECT_THAT(text, HasSubstr("text part\r\n"));
    EXPECT_THAT(text, HasSubstr("JVBERi0xLjQK\r\n"));
    // The close delimiter must stay the last line, because whatever follows it is outside the
    // multipart and readers don't show it as a part.
    EXPECT_THAT(body.back(), "--outer--");
    EXPECT_THAT(LastPartText(header, body), StartsWith("<html><body><a href=\"http://192.0.2.10:4044/"));
}

// The sender's Mime-Version goes out as it came, in every form RFC 2045
// allows, whether the mail is wrapped or gets the part added: the mail has
// one Mime-Version, the sender's.
TEST(ReportSpamLinkTest, TheSendersMimeVersionGoesOutAsItCame)
{
    // The third form has its comment inside the version number, so a plain search for "1.0" finds
    // nothing in it. Code that decides that way whether the field is there would add a second one.
    const std::string forms[] = {"MIME-Version: 1.0 (produced by MetaSend Vx.x)", "MIME-Version:1.0",
                                 "Mime-Version: 1.(produced by MetaSend Vx.x)0"};
    for (const std::string& form : forms) {
        for (const bool mixed : {false, true}) {
            SCOPED_TRACE(form + (mixed ? ", multipart/mixed" : ", single part"));
            std::vector<std::string> header = {"Subject: s", form};
            std::vector<std::string> body = {"text"};
            if (mixed) {
                header.emplace_back("Content-Type: multipart/mixed; boundary=\"b\"");
                body = {"--b", "", "one", "--b--"};
            }
            // An ASSERT ends the whole test, so the forms after a refused one don't run; the trace
            // names the form and the kind of mail that failed.
            ASSERT_TRUE(
                ReportSpamLink::AddPart(header, body, "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=MQ==", false));
            // This count compares the whole line, spelling and comment included, and so shows that
            // the sender's field was neither dropped nor rewritten. It would still be 1 if another
            // Mime-Version stood beside it, which is what the next count, by name in any case,
            // rules out.
            EXPECT_EQ(std::count(header.begin(), header.end(), form), 1) << Joined(header);
            EXPECT_EQ(std::count_if(header.begin(), header.end(),
                                    [](const std::string& line) { return StartsWithNoCase(line, "mime-version"); }),
                      1)
                << Joined(header);
        }
    }
}

// What the recipient reads: the sender's fields and text, each as it came,
// with the report part added. The text keeps its bytes, its last line end
// included, whatever its label: a text without one is labelled as what its
// bytes are, a labelled one keeps its label. The mail is read back by a
// reader of the recipient's kind, which ends the header at the first line
// that is not a field or a fold.
TEST(ReportSpamLinkTest, TheRecipientReadsTheSendersFieldsAndTextAsTheyCame)
{
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // The part's expected type and encoding are compared with Field(), which gives "" for a field
    // that isn't there, so an empty partEncoding means that no transfer encoding may have been
    // added.
    struct Case {
        const char* name;
        std::vector<std::string> header;
        std::vector<std::string> body;
        Fields fields;  // the mail's own, as the recipient reads them
        const char* partType;
        const char* partEncoding;
        std::string text;  // of the first part, decoded
    };
    // The bodies are chosen to show a wrong label. Read as quoted-printable, "price=20" would end
    // in a blank and "a=" would join with "b", so unlabelled text must go out as 7bit or 8bit. Its
    // charset follows the bytes: us-ascii without 8-bit bytes, utf-8 when they form valid UTF-8,
    // and unknown-8bit when a lone \xe9 breaks that. Where the sender did label a single-part
    // text, the labels move to the first part, which is why they are not among the expected fields
    // of the mail.
    const Case cases[] = {
        {"a plain mail",
         {"From: a@outside.example", "Subject: prices"},
         {"price=20", "total=3D", "a=", "b"},
         {{"From", "a@outside.example"}, {"Subject", "prices"}},
         "text/plain; charset=us-ascii",
         "7bit",
         "price=20\r\ntotal=3D\r\na=\r\nb\r\n"},
        {"a plain mail in UTF-8",
         {"Subject: caf\xc3\xa9"},
         {"caf\xc3\xa9=20"},
         {{"Subject", "caf\xc3\xa9"}},
         "text/plain; charset=utf-8",
         "8bit",
         "caf\xc3\xa9=20\r\n"},
        {"a plain mail of 8-bit bytes that are no UTF-8",
         {"Subject: s"},
         {"caf\xc3\xa9", "caf\xe9"},
         {{"Subject", "s"}},
         "text/plain; charset=unknown-8bit",
         "8bit",
         "caf\xc3\xa9\r\ncaf\xe9\r\n"},
        {"Mime-Version with a comment",
         {"MIME-Version: 1.0 (produced by MetaSend Vx.x)", "Subject: s"},
         {"text"},
         {{"MIME-Version", "1.0 (produced by MetaSend Vx.x)"}, {"Subject", "s"}},
         "text/plain; charset=us-ascii",
         "7bit",
         "text\r\n"},
        {"a labelled text without Mime-Version",
         {"Subject: s", "Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: quoted-printable"},
         {"price=3D20 caf=E9"},
         {{"Subject", "s"}},
         "text/plain; charset=iso-8859-1",
         "quoted-printable",
         "price=20 caf\xe9"},  // the decoding takes the last line end as the encoding's
        {"a labelled text without a transfer encoding",
         {"Content-Type: text/html", "Subject: s"},
         {"<p>a=20</p>"},
         {{"Subject", "s"}},
         "text/html",
         "",
         "<p>a=20</p>\r\n"},
        {"a multipart mail without Mime-Version",
         {"From: a@outside.example", "Content-Type: multipart/mixed; boundary=\"b\""},
         {"--b", "Content-Type: text/plain", "", "one=20", "--b--"},
         {{"From", "a@outside.example"}},
         "text/plain",
         "",
         "one=20"},
        {"fields with empty values",
         {"Subject:", "Cc: ", "X-Empty:", "From: a@outside.example"},
         {"body"},
         {{"Subject", ""}, {"Cc", ""}, {"X-Empty", ""}, {"From", "a@outside.example"}},
         "text/plain; charset=us-ascii",
         "7bit",
         "body\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AddPart changes what it is given, so each case works on copies and keeps its own vectors
        // for the comparison.
        std::vector<std::string> header = c.header;
        std::vector<std::string> body = c.body;
        ASSERT_TRUE(ReportSpamLink::AddPart(
            header, body, "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=MQ==&bayesian_id=MA==", false));
        // As the delivery writes it: the header, the empty line, the body.
        const std::string data = Joined(header) + "\r\n" + Joined(body);
        const RecipientPart mail = ReadAsRecipient(data);

        EXPECT_THAT(mail.Field("Content-Type"), StartsWith("multipart/mixed;")) << data;
        EXPECT_THAT(mail.Field("Mime-Version"), StartsWith("1.")) << data;
        // The composer's own fields, spelt as it spells them.
        Fields own;
        // Only the exact spelling "Mime-Version" with the exact value "1.0" counts as the
        // composer's. The sender's "MIME-Version: 1.0 (produced by MetaSend Vx.x)" passes the
        // filter and has to appear among the case's expected fields, in its original place.
        for (const auto& field : mail.fields) {
            if (field.first != "Content-Type" && !(field.first == "Mime-Version" && field.second == "1.0")) {
                own.push_back(field);
            }
        }
        // Counted over all the fields, not over own: a composer's Mime-Version added beside the
        // sender's has been filtered out of own and would go unnoticed there.
        const size_t mimeVersions = std::count_if(mail.fields.begin(), mail.fields.end(), [](const auto& field) {
            return EqualsNoCase(field.first, "Mime-Version");
        });
        EXPECT_EQ(mimeVersions, 1u) << data;
        EXPECT_EQ(own, c.fields) << data;
        EXPECT_EQ(mail.parts.size(), 2u) << data;
        if (mail.parts.size() != 2) {
            continue;  // the other cases still run
        }
        const RecipientPart& text = mail.parts.front();
        EXPECT_EQ(text.Field("Content-Type"), c.partType);
        EXPECT_EQ(text.Field("Content-Transfer-Encoding"), c.partEncoding);
        // A wrapped text needs an empty line before the next delimiter to keep its last line end,
        // since the reader gives the line end before a delimiter to the delimiter: "body", ""
        // reads as "body\r\n". The part that was already closed in the sender's multipart reads as
        // "one=20", without one.
        EXPECT_EQ(text.text, c.text);
        EXPECT_THAT(mail.parts.back().Field("Content-Type"), HasSubstr("name=ReportSpam.html"));
    }
}

// A mail whose structure readers, or the filters and readers, each take
// their own way goes out as it came: rebuilt around one reading, a reader
// would show less of it, or other text than the filters judged.
TEST(ReportSpamLinkTest, AMailReadTwoWaysGoesOutAsItCame)
{
    struct Case {
        const char* name;
        std::vector<std::string> header;
        std::vector<std::string> body;
    };
    // RecipientMail's reader shows how the readings part. In the first case it cuts at each "--b"
    // and finds three parts side by side, the first an empty multipart, where a reader that
    // descends finds one part holding two. In "a part without a header" it starts the text at "no
    // header line", where a reader that skips to the empty line shows only "body after blank". The
    // NUL cases build their strings with a length because a plain literal would stop at the first
    // NUL; here that line ends the header, so "X-B: 2" becomes text.
    const Case cases[] = {
        {"a nested multipart reusing its parent's boundary",
         {"Subject: s", "Content-Type: multipart/mixed; boundary=\"b\""},
         {"--b", "Content-Type: multipart/alternative; boundary=\"b\"", "", "--b", "Content-Type: text/plain", "",
          "text", "--b", "Content-Type: text/html", "", "<p>text</p>", "--b--", "--b--"}},
        {"a multipart without a boundary", {"Content-Type: multipart/mixed"}, {"--b", "", "text", "--b--"}},
        {"a multipart without its delimiters",
         {"Content-Type: multipart/alternative; boundary=b"},
         {"text", " --b", "--b-x"}},
        {"a multipart whose only delimiter closes it",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b--", "text"}},
        {"an inner part holding an enclosing delimiter line",
         {"Content-Type: multipart/mixed; boundary=OUT"},
         {"--OUT", "Content-Type: multipart/alternative; boundary=IN", "", "--IN", "Content-Type: text/plain", "",
          "text", "--OUT ", "more text", "--IN", "Content-Type: text/html", "", "<p>x</p>", "--IN--", "--OUT--"}},
        {"a boundary and an RFC 2231 boundary that differ",
         {"Content-Type: multipart/mixed; boundary=\"a\"; boundary*=us-ascii''b"},
         {"--a", "", "one", "--b", "", "two", "--b--", "--a--"}},
        {"two Content-Type fields",
         {"Content-Type: text/plain", "Content-Type: text/html", "Content-Transfer-Encoding: base64"},
         {"QlVZIE5PVw=="}},
        {"two delimiters in a row",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "--b", "Content-Type: text/plain", "", "text", "--b--"}},
        {"a part without a header whose first line is text",
         {"Content-Type: multipart/mixed; boundary=B"},
         {"--B", "no header line", "", "body after blank", "--B--"}},
        {"a first line that starts with a blank", {" only text, no header"}, {"second line"}},
        {"a disposition with a trailing blank",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "Content-Type: text/plain", "Content-Disposition: inline ", "", "text", "--b--"}},
        {"a disposition with a comment",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "Content-Type: text/plain", "Content-Disposition: inline (comment)", "", "text", "--b--"}},
        {"a folded disposition",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "Content-Type: text/plain", "Content-Disposition:", " inline", "", "text", "--b--"}},
        {"a quoted boundary folded before a bracket",
         {"Content-Type: multipart/mixed; boundary=\"x", " (y)\""},
         {"--x (y)", "", "text", "--x (y)--"}},
        {"a blank before the colon", {"Content-Type : multipart/mixed; boundary=b"}, {"--b", "", "text", "--b--"}},
        {"a media type without a subtype", {"Content-Type: multipart; boundary=b"}, {"--b", "", "text", "--b--"}},
        {"no empty line after the header", {"From: a@outside.example", "Subject: s", "the text", "more text"}, {}},
        {"text in the header before the empty line", {"Subject: s", "the text"}, {"after the empty line"}},
        {"a line of NULs in the header", {"X-A: 1", std::string(2, '\0'), "X-B: 2"}, {"body"}},
        {"a fold of blanks and NULs", {"X-A: 1", std::string(" \0\0 \0", 5), "X-B: 2"}, {"body"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> header = c.header;
        std::vector<std::string> body = c.body;
        // The return value alone would not do: a refusal that came after part of the rewriting
        // would also return false, so both vectors are compared with the case's own.
        EXPECT_FALSE(ReportSpamLink::AddPart(header, body, "http://192.0.2.10:4044/ReportSpam.srv", false));
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(body, c.body);
    }
}

// A multipart whose close delimiter never came ran to the end of the data:
// its last part keeps the data's last line end, which the delimiter written
// after it takes no part of, at any depth.
TEST(ReportSpamLinkTest, AMultipartWithoutItsCloseDelimiterKeepsItsLastLineEnd)
{
    struct Case {
        const char* name;
        std::vector<std::string> header;
        std::vector<std::string> body;
        std::vector<size_t> path;  // of the last part, in the mail as written
    };
    // In the first case the data ends in "last\r\n". The added delimiter takes one line end for
    // itself, so an empty line has to stand before it for the text to read as "one\r\nlast\r\n". A
    // path lists an index for each level: {0, 1} is the second part of the alternative, which
    // after the wrapping is itself the first part of the mail.
    const Case cases[] = {
        {"multipart/mixed", {"Content-Type: multipart/mixed; boundary=b"}, {"--b", "", "one", "last"}, {0}},
        {"multipart/alternative, wrapped",
         {"Content-Type: multipart/alternative; boundary=c"},
         {"--c", "", "plain", "--c", "Content-Type: text/html", "", "one", "last"},
         {0, 1}},
        {"nested, neither closed",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "Content-Type: multipart/alternative; boundary=c", "", "--c", "", "one", "last"},
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> header = c.header;
        std::vector<std::string> body = c.body;
        ASSERT_TRUE(ReportSpamLink::AddPart(header, body, "http://192.0.2.10:4044/ReportSpam.srv", false));
        const std::string data = Joined(header) + "\r\n" + Joined(body);
        const RecipientPart mail = ReadAsRecipient(data);
        // At the top level there are two parts in each case: what the sender sent, be it a text or
        // a whole multipart, and the report.
        ASSERT_EQ(mail.parts.size(), 2u) << data;
        const RecipientPart* part = &mail;
        for (const size_t index : c.path) {
            // The reader stores a part only when it meets a later delimiter of the same multipart.
            // In the cases with an inner boundary c, this index therefore exists only if AddPart
            // has also closed the inner multipart before going on with the outer one; otherwise
            // the check stops the test before an index out of range.
            ASSERT_LT(index, part->parts.size()) << data;
            part = &part->parts[index];
        }
        EXPECT_EQ(part->text, "one\r\nlast\r\n") << data;
    }
}

}  // namespace
