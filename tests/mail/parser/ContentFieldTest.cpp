/*
 * Checks that the values of Content-Type and Content-Disposition are read into type, parameters
 * and disposition, and that they are written back in folded form. Each table row parses into a new
 * field object, so no row depends on the one before.
 */
#include "mail/parser/ContentField.h"

#include <gtest/gtest.h>
#include <string>

using namespace MailParser;

namespace {

// Anything without a usable type leaves type and subtype empty, as "foo" does, while a bare "text"
// gets the subtype "plain". Parameter names are stored in lower case and the first of two equal
// names wins. Numbered pieces are joined: "X*0=v; x*1*=%41" gives "x" the value "v" plus the
// decoded "A".
TEST(ContentFieldTest, ContentTypeValuesAndParameters)
{
    struct Case {
        const char* text;
        const char* type;
        const char* subtype;
        const char* parameters;  // name=value; in name order
    };
    const Case cases[] = {
        {"text/plain", "text", "plain", ""},
        {" Text / HTML ; charset=UTF-8", "Text", "HTML", "charset=UTF-8;"},
        {"text", "text", "plain", ""},
        {" TEXT ", "text", "plain", ""},
        {"foo", "", "", ""},
        {"", "", "", ""},
        {"multipart/mixed; boundary=\"a b\\\"c\"; Boundary=x", "multipart", "mixed", "boundary=a b\"c;"},
        {"text/plain;\r\n\tcharset=\"iso-8859-1\" ", "text", "plain", "charset=iso-8859-1;"},
        {"a/b; x=1; x=2", "a", "b", "x=1;"},
        {"a/b; x=1 y=2", "a", "b", "x=1;"},         // no ';' before y: no parameter
        {"a/b; =1; y=2", "a", "b", "y=2;"},        // an empty name is skipped
        {"a/b; x 1", "a", "b", ""},                // no '='
        {"a/b; x=", "a", "b", "x=;"},              // an empty value
        {"a/b; x=\"open", "a", "b", "x=open;"},
        {"a/b; x=\"caf\xE9\"", "a", "b", "x=caf\xE9;"},  // a quoted string whole
        {"a/b; x=tok@en", "a", "b", "x=tok@en;"},          // a value up to ';', a blank or a comment
        {"a/b; X*0=v; x*1*=%41", "a", "b", "x=vA;"},
        {"a/b; n=v\\w\x7F", "a", "b", "n=v\\w\x7F;"},
    };
    for (const Case& c : cases) {
        ContentTypeField field;
        field.Parse(c.text);
        EXPECT_EQ(field.type, c.type) << c.text;
        EXPECT_EQ(field.subtype, c.subtype) << c.text;
        // Flattens the parameters into one string, so a single comparison covers names, values,
        // their number and their order.
        std::string parameters;
        for (const auto& [name, value] : field.parameters) {
            parameters += name + "=" + value + ";";
        }
        EXPECT_EQ(parameters, c.parameters) << c.text;
    }

    ContentTypeField multipart;
    multipart.Parse("Multipart/Mixed; boundary=\"x\\y\"; a=\"caf\xE9\"");
    EXPECT_TRUE(multipart.IsMultipart());
    ASSERT_NE(multipart.FindParameter("boundary"), nullptr);
    ASSERT_NE(multipart.FindParameter("Boundary"), nullptr);
    EXPECT_EQ(*multipart.FindParameter("Boundary"), "xy");
    // Parameters come out in name order, not input order. The byte E9, which Parse keeps, is left
    // out on writing.
    EXPECT_EQ(multipart.ToString(), "Multipart/Mixed;\r\n\ta=\"caf\";\r\n\tboundary=\"xy\"");
    // Backslash and quote get a backslash before them; the control byte and the byte above ASCII
    // are dropped.
    EXPECT_EQ(QuoteParameterValue("a\\b\"c\x01\xE9"), "\"a\\\\b\\\"c\"");
}

// "inline" counts in any case, and a blank may follow it if a ';' comes next. The other rows, the
// empty value among them, give Attachment.
TEST(ContentFieldTest, Disposition)
{
    struct Case {
        const char* text;
        Disposition disposition;
    };
    const Case cases[] = {
        {"inline", Disposition::Inline},
        {"INLINE", Disposition::Inline},
        {"inline ; filename=a", Disposition::Inline},
        {"inline ", Disposition::Attachment},
        {" inline", Disposition::Attachment},
        {"attachment; filename=\"a.txt\"", Disposition::Attachment},
        {"", Disposition::Attachment},
    };
    for (const Case& c : cases) {
        ContentDispositionField field;
        field.Parse(c.text);
        EXPECT_EQ(field.disposition, c.disposition) << c.text;
    }
    ContentDispositionField attachment;
    attachment.Parse("attachment; filename=\"a.txt\"");
    EXPECT_EQ(attachment.ToString(), "attachment;\r\n\tfilename=\"a.txt\"");
}

}  // namespace
