/*
 * Checks how MimeFieldValue splits a mail header value into type, subtype and parameters, and how
 * its lookups treat letter case. The first test runs a table of inputs through Read and compares
 * the type, the subtype and the parameters joined into one string. The second reads a single value
 * and queries it through the lookup methods. Broken input is expected to yield whatever parts can
 * still be read, or empty strings.
 */
#include "mail/MimeFieldValue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Content-Type and Content-Disposition values as mail programs write them:
// quoted boundaries with blanks, parameters after the boundary with or
// without blanks, blanks and comments around "=" and ";", names in any
// case, the forms of RFC 2231, and broken ones.
TEST(MimeFieldValueTest, TypeAndParameters)
{
    // Type and subtype are expected in the case they were written in, while parameter names are
    // expected in lower case.
    struct Case {
        std::string value;
        std::string type;
        std::string subtype;
        std::string parameters;  // name=value; in order
    };
    // Continuations are joined by number, not by position: "n*1=b; n*0=a; n*2*=%4" gives a, then
    // b, then "%4", which stays as it is because an escape needs two hex digits. Only a name
    // ending in "*" has its charset and language prefix removed, so the quoted "x'y'z" under "n*0"
    // keeps its apostrophes. When a plain name repeats, the first one wins.
    const Case cases[] = {
        {"text/plain", "text", "plain", ""},
        {" Text / HTML ; charset=UTF-8", "Text", "HTML", "charset=UTF-8;"},
        {"text/plain (a comment)", "text", "plain", ""},
        {"multipart/mixed; boundary=\"a b\"", "multipart", "mixed", "boundary=a b;"},
        {"multipart/mixed; boundary=\"Part 1.2 x\"", "multipart", "mixed", "boundary=Part 1.2 x;"},
        {"multipart/related; boundary=\"b1\";type=\"text/html\"", "multipart", "related",
         "boundary=b1;type=text/html;"},
        {"multipart/related; boundary=b1;type=text/html", "multipart", "related", "boundary=b1;type=text/html;"},
        {"multipart/mixed; boundary = \"b1\"", "multipart", "mixed", "boundary=b1;"},
        {"multipart/mixed; BOUNDARY=b1; Charset=x", "multipart", "mixed", "boundary=b1;charset=x;"},
        {"multipart/alternative; boundary=\"alt\"; x-note=\"was multipart/mixed\"", "multipart", "alternative",
         "boundary=alt;x-note=was multipart/mixed;"},
        {"multipart/mixed (a comment; boundary=x) ; (c) boundary (c) = (c) \"b1\" (c)", "multipart", "mixed",
         "boundary=b1;"},
        {"multipart/mixed;\r\n\tboundary=\"----=_Part_1\"", "multipart", "mixed", "boundary=----=_Part_1;"},
        {"multipart/mixed; boundary=----=_NextPart_000_0001", "multipart", "mixed",
         "boundary=----=_NextPart_000_0001;"},
        {"a/b; x=\"a\\\"b\\\\c\"", "a", "b", "x=a\"b\\c;"},
        {"a/b; x=\"caf\xE9\"", "a", "b", "x=caf\xE9;"},
        {"a/b; x=\"open", "a", "b", "x=open;"},
        // A token ends at a blank; what follows up to the next ";" is no
        // parameter.
        {"a/b; boundary=a b; c=d", "a", "b", "boundary=a;c=d;"},
        {"a/b; x=1; X=2", "a", "b", "x=1;"},
        {"a/b; =1; y=2", "a", "b", "y=2;"},
        {"a/b; x 1; y=2", "a", "b", "y=2;"},
        {"a/b; x=", "a", "b", "x=;"},
        {"a/b;;; y=2;", "a", "b", "y=2;"},
        {"a/b garbage; y=2", "a", "b", "y=2;"},
        // RFC 2231: an encoded value, continuations in any order, and the
        // plain value first.
        {"multipart/signed; boundary*=ansi-x3.4-1968''EeQfGwPcQSOJBaQU; charset*=us-ascii''us-ascii", "multipart",
         "signed", "boundary=EeQfGwPcQSOJBaQU;charset=us-ascii;"},
        {"application/x-stuff; title*0*=us-ascii'en'This%20is%20even%20more%20; "
         "title*1*=%2A%2A%2Afun%2A%2A%2A%20; title*2=\"isn't it!\"",
         "application", "x-stuff", "title=This is even more ***fun*** isn't it!;"},
        {"a/b; n*1=b; n*0=a; n*2*=%4", "a", "b", "n=ab%4;"},
        {"a/b; n*0=\"x'y'z\"", "a", "b", "n=x'y'z;"},
        {"a/b; n*=utf-8''x; n=y", "a", "b", "n=y;"},
        {"a/b; n*x=1", "a", "b", "n*x=1;"},
        // Content-Disposition.
        {"attachment; filename=\"a.txt\"", "attachment", "", "filename=a.txt;"},
        {"INLINE", "INLINE", "", ""},
        {"", "", "", ""},
        {"\"text\"/plain; a=b", "", "", "a=b;"},
    };
    for (const Case& c : cases) {
        const MimeFieldValue field = MimeFieldValue::Read(c.value);
        // EXPECT lets the remaining rows run after a mismatch, and the streamed input shows which
        // row failed.
        EXPECT_EQ(field.GetType(), c.type) << c.value;
        EXPECT_EQ(field.GetSubtype(), c.subtype) << c.value;
        // Starts empty for each row, so a value without parameters compares equal to "". Comparing
        // the joined text also catches extra, missing or reordered parameters.
        std::string parameters;
        for (const MimeFieldValue::Parameter& parameter : field.GetParameters()) {
            parameters += parameter.name + "=" + parameter.value + ";";
        }
        EXPECT_EQ(parameters, c.parameters) << c.value;
    }
}

TEST(MimeFieldValueTest, LooksUpByTypeAndNameInAnyCase)
{
    const MimeFieldValue field = MimeFieldValue::Read("Multipart/Mixed; Boundary=\"b\"");
    EXPECT_TRUE(field.IsMultipart());
    EXPECT_TRUE(field.Is("multipart", "MIXED"));
    EXPECT_FALSE(field.Is("multipart", "alternative"));
    // ASSERT ends the test here on null, since the next line dereferences the result of a lookup
    // for the same name.
    ASSERT_NE(field.FindParameter("BOUNDARY"), nullptr);
    EXPECT_EQ(*field.FindParameter("boundary"), "b");
    // An absent parameter gives null, which keeps it distinct from one that is present with an
    // empty value, as in "a/b; x=".
    EXPECT_EQ(field.FindParameter("charset"), nullptr);
    // The whole type has to match; beginning with "multipart" is not enough.
    EXPECT_FALSE(MimeFieldValue::Read("multipartx/mixed").IsMultipart());
}

}  // namespace
