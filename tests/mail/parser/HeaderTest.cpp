/*
 * Checks the path from raw header lines to typed MIME fields. Lines become named fields, comments
 * and folds are taken out of values, and the entity header then moves the content fields into
 * members of their own. Text written back is compared exactly, line ends included, so a change in
 * field order or folding shows up here.
 */
#include "mail/parser/Header.h"
#include "mail/parser/HeaderField.h"
#include "mail/parser/MIMEEntityHeader.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace MailParser;

namespace {

// Builds a header from lines in order, which matters because a line starting with a blank
// continues the field before it. The result of ParseLine is dropped on purpose: the tests look at
// the fields that come out.
Header HeaderOf(const std::vector<std::string>& lines)
{
    Header header;
    for (const std::string& line : lines) {
        (void)header.ParseLine(line);
    }
    return header;
}

// The continuation line must come first, while there is no field it could join. An empty line is
// accepted but adds nothing, so the nine accepted or refused lines leave three fields.
TEST(HeaderTest, ParseLineKeepsNamesFoldsAndDropsJunk)
{
    Header header;
    EXPECT_TRUE(header.ParseLine(""));
    EXPECT_FALSE(header.ParseLine(" continuation before any field"));
    EXPECT_TRUE(header.ParseLine("Subject:\t  first  "));
    EXPECT_TRUE(header.ParseLine("\tfolded"));
    EXPECT_TRUE(header.ParseLine("X-Name :value"));
    EXPECT_FALSE(header.ParseLine("no colon here"));
    EXPECT_FALSE(header.ParseLine(":empty name"));
    EXPECT_TRUE(header.ParseLine("Empty:"));

    // Asserted, not just expected, because the lines below index into the fields.
    ASSERT_EQ(header.GetFields().size(), 3u);
    EXPECT_EQ(header.GetFields()[0].name, "Subject");
    // Blanks between the colon and the value go, those at its end stay. The folded line is joined
    // with its CRLF and tab, which lets ToString give the fold back.
    EXPECT_EQ(header.GetFields()[0].value, "first  \r\n\tfolded");
    EXPECT_EQ(header.GetFields()[1].name, "X-Name ");
    EXPECT_EQ(header.GetFields()[1].value, "value");
    EXPECT_EQ(header.GetFields()[2].value, "");
    EXPECT_EQ(header.ToString(), "Subject: first  \r\n\tfolded\r\nX-Name : value\r\nEmpty: \r\n");
}

// The second argument of Has asks for the whole name when true and for a prefix when false, so
// "content-" is found in one way and not in the other.
TEST(HeaderTest, LookupsIgnoreCaseAndFindTheFirstField)
{
    Header header = HeaderOf({"Subject: one", "SUBJECT: two", "Content-Type: text/plain", "X-A: 1"});
    ASSERT_NE(header.Find("subject"), nullptr);
    EXPECT_EQ(header.Find("subject")->value, "one");
    EXPECT_EQ(header.Find("missing"), nullptr);
    EXPECT_TRUE(header.Has("CONTENT-TYPE", true));
    EXPECT_FALSE(header.Has("content-", true));
    EXPECT_TRUE(header.Has("Content-", false));
    EXPECT_FALSE(header.Has("mime-version", false));
    EXPECT_FALSE(IsMimeMessage(HeaderOf({"Subject: x"})));
    EXPECT_TRUE(IsMimeMessage(HeaderOf({"MIME-Version: 1.0"})));
    EXPECT_TRUE(IsMimeMessage(HeaderOf({"content-transfer-encoding: 7bit"})));
    // A name that only begins with mime-version is not the field.
    EXPECT_FALSE(IsMimeMessage(HeaderOf({"Mime-Version-X: 1.0"})));

    // Returns the number of fields removed: both subjects go, and two of the four fields remain.
    EXPECT_EQ(header.RemoveByPrefix("SUBJ"), 2u);
    EXPECT_EQ(header.Find("subject"), nullptr);
    EXPECT_EQ(header.GetFields().size(), 2u);
}

// The prefix limits which names are looked at, so both Received fields stay. Among the three
// Content-Type fields, compared without case, the last one stays at its own place.
TEST(HeaderTest, RemoveDuplicatesKeepsTheLastOfEachName)
{
    Header header = HeaderOf({"Content-Type: a", "Received: 1", "content-type: b", "Content-ID: x",
                              "Received: 2", "CONTENT-TYPE: c"});
    header.RemoveDuplicates("content-");
    std::string order;
    for (const HeaderField& field : header.GetFields()) {
        order += field.name + "=" + field.value + ";";
    }
    EXPECT_EQ(order, "Received=1;Content-ID=x;Received=2;CONTENT-TYPE=c;");
}

// StripComments returns whether the value got shorter. Brackets inside a quoted string are text,
// and a quote inside a comment opens no string. Nested brackets are counted, so the comment in "a
// (nested (deep) still) b" ends at the second ')', and the blanks on both sides stay.
TEST(HeaderFieldTest, StripCommentsAndUnfold)
{
    struct Case {
        const char* value;
        const char* stripped;
        bool shorter;
    };
    const Case cases[] = {
        {"text/plain (a comment)", "text/plain ", true},
        {"a (nested (deep) still) b", "a  b", true},
        {"a) b", "a b", true},
        {"\"quoted (not a comment)\" (comment)", "\"quoted (not a comment)\" ", true},
        {"\"esc \\\" (still quoted)\" x", "\"esc \\\" (still quoted)\" x", false},
        {"(\"quote in comment) b", " b", true},
        {"\"open\x01(comment)", "\"open\x01", true},  // a control byte ends the quoted string
        {"plain", "plain", false},
    };
    for (const Case& c : cases) {
        HeaderField field("Content-Type", c.value);
        EXPECT_EQ(field.StripComments(), c.shorter) << c.value;
        EXPECT_EQ(field.value, c.stripped) << c.value;
    }

    HeaderField folded("Subject", " \t Hello\r\n world\r\n\tagain \r\n");
    // Each CRLF goes while the blank or tab after it stays, and blanks at both ends are trimmed.
    EXPECT_EQ(folded.GetUnfoldedValue(), "Hello world\tagain");
    EXPECT_EQ(HeaderField("A", "lone\rCR").GetUnfoldedValue(), "lone\rCR");
    // ToString writes the stored value as it is, so the value's own CRLF is followed by the one
    // that ends the field.
    EXPECT_EQ(folded.ToString(), "Subject:  \t Hello\r\n world\r\n\tagain \r\n\r\n");
}

// The second Content-Type wins over the first, and its charset is read from the folded line with
// the comment removed.
TEST(MIMEEntityHeaderTest, ContentFieldsMoveIntoMembers)
{
    Header header = HeaderOf({
        "Subject: hello",
        "Content-Type: text/html",
        "Content-Type: text/plain;",
        "\tcharset=\"iso-8859-1\" (Latin)",
        "Content-Transfer-Encoding: Base64",
        "Content-Disposition: attachment; filename=x.txt",
        "Content-ID: <id@x> (comment)",
        "Content-Description: a (b) c",
        "X-Other: y",
    });
    MIMEEntityHeader entity(header);
    EXPECT_EQ(entity.contentType.type, "text");
    EXPECT_EQ(entity.contentType.subtype, "plain");
    ASSERT_NE(entity.contentType.FindParameter("charset"), nullptr);
    EXPECT_EQ(*entity.contentType.FindParameter("charset"), "iso-8859-1");
    EXPECT_EQ(entity.transferEncoding, TransferEncoding::Base64);
    EXPECT_EQ(entity.contentDisposition.disposition, Disposition::Attachment);
    EXPECT_EQ(entity.contentId, "<id@x> ");
    EXPECT_EQ(entity.contentDescription, "a  c");
    // Of the fields given, just Subject and X-Other remain in the list; the content fields now
    // live in members.
    ASSERT_EQ(entity.GetFields().size(), 2u);
    // The remaining fields come first and the content fields after them, rebuilt from the members.
    // That is why "Base64" appears in lower case and the file name in quotes.
    EXPECT_EQ(entity.ToString(),
              "Subject: hello\r\nX-Other: y\r\n"
              "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment;\r\n\tfilename=\"x.txt\"\r\n"
              "Content-ID: <id@x> \r\n"
              "Content-Description: a  c\r\n");

    // Without content fields the defaults are written out, but no empty Content-ID or
    // Content-Description.
    MIMEEntityHeader defaults(HeaderOf({"Subject: x"}));
    EXPECT_EQ(defaults.contentType.ValueToString(), "text/plain");
    EXPECT_EQ(defaults.transferEncoding, TransferEncoding::EightBit);
    EXPECT_EQ(defaults.contentDisposition.disposition, Disposition::Inline);
    EXPECT_EQ(defaults.ToString(),
              "Subject: x\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n"
              "Content-Disposition: inline\r\n");

    MIMEEntityHeader multipart(HeaderOf({"Content-Type: multipart/mixed; boundary=b", "Content-Disposition: inline"}));
    // For this multipart neither a transfer encoding nor the inline disposition is written.
    EXPECT_EQ(multipart.ToString(), "Content-Type: multipart/mixed;\r\n\tboundary=\"b\"\r\n");
    MIMEEntityHeader copy(multipart);
    EXPECT_TRUE(copy.contentType.IsMultipart());
    EXPECT_EQ(*copy.contentType.FindParameter("boundary"), "b");
}

}  // namespace
