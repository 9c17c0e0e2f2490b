#include "framework/XMLParser.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char* const kExport = R"(<?xml version="1.0"?>
<zarn::List>
  <zarn::Filter id="1"><zarn::Value>a@example.com</zarn::Value></zarn::Filter>
  <zarn::Filter id="2">
    <zarn::Value>*@example.org</zarn::Value>
  </zarn::Filter>
  <zarn::Filter id="3"><zarn::Value></zarn::Value></zarn::Filter>
</zarn::List>
)";

std::vector<std::string> WalkIds(XMLParser& parser, const std::string& name)
{
    std::vector<std::string> ids;
    for (XMLParser item = parser.GetElement(name); !item.GetXML().empty(); item = parser.GetNextElement()) {
        ids.push_back(item.GetAttribute("id"));
    }
    return ids;
}

}  // namespace

TEST(XMLParserTest, GetValueReadsTheFirstPlainElement)
{
    struct Case {
        const char* xml;
        const char* name;
        bool base64;
        const char* value;
    };
    const Case cases[] = {
        {"<v>x</v><v>y</v>", "v", false, "x"},
        {"<v>YWI=</v>", "v", true, "ab"},
        {"<v>YWI=</v>", "v", false, "YWI="},
        {"<v> a &amp; b </v>", "v", false, " a &amp; b "},
        {"<v></v>", "v", false, ""},
        {"<a><v>in</v></a>", "v", false, "in"},
        {"<v id=\"1\">x</v>", "v", false, ""},
        {"<v >x</v>", "v", false, ""},
        {"<w>x</w>", "v", false, ""},
        {"<v>never closed", "v", false, ""},
        {"</v>before<v>after", "v", false, ""},
        {"", "v", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XMLParser(c.xml, false).GetValue(c.name, c.base64), c.value) << c.xml;
    }
}

TEST(XMLParserTest, ExtractValueReadsTaggedRecords)
{
    const std::string record =
        "<email_from>a@example.com</email_from><email_to>b@example.com;c@example.com</email_to>"
        "<email_body>PGh0bWw+</email_body>";
    EXPECT_EQ(XMLParser::ExtractValue(record, "<email_to>", "</email_to>", false), "b@example.com;c@example.com");
    EXPECT_EQ(XMLParser::ExtractValue(record, "<email_body>", "</email_body>", true), "<html>");
    EXPECT_EQ(XMLParser::ExtractValue(record, "<email_subject>", "</email_subject>", false), "");
    // A close tag overlapping the open one is not mistaken for the end.
    EXPECT_EQ(XMLParser::ExtractValue("<ab>x</ab>b", "<ab>", "b", false), "x</a");
}

TEST(XMLParserTest, WalksElementsInDocumentOrder)
{
    XMLParser document(kExport, false);
    XMLParser root = document.GetElement("zarn::List");
    ASSERT_FALSE(root.GetXML().empty());
    EXPECT_EQ(root.GetXML().substr(0, 11), "<zarn::List");
    EXPECT_EQ(root.GetXML().back(), '>');

    std::vector<std::string> values;
    for (XMLParser item = root.GetElement("zarn::Filter"); !item.GetXML().empty(); item = root.GetNextElement()) {
        values.push_back(item.GetValue("zarn::Value", false));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"a@example.com", "*@example.org", ""}));
    EXPECT_TRUE(root.GetNextElement().GetXML().empty());

    // GetElement starts the walk again from the top.
    EXPECT_EQ(WalkIds(root, "zarn::Filter"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(document.GetElement("zarn::Missing").GetXML().empty());
    EXPECT_TRUE(XMLParser().GetElement("a").GetXML().empty());
}

TEST(XMLParserTest, ElementEndsAtItsCloseTagOrSelfClose)
{
    XMLParser selfClosed(R"(<r><a id="7"/><a id="8" /><b x="1"/></r>)", false);
    EXPECT_EQ(WalkIds(selfClosed, "a"), (std::vector<std::string>{"7", "8"}));

    // "<a/>" ends at its own "/>", not at the next element's.
    XMLParser bare(R"(<a/><b x="1"/>)", false);
    const XMLParser first = bare.GetElement("a");
    EXPECT_EQ(first.GetXML(), "<a/>");
    EXPECT_EQ(first.GetAttribute("x"), "");

    // The start text also matches longer names that begin with it.
    XMLParser prefixed("<items><item>1</item></items>", false);
    EXPECT_EQ(prefixed.GetElement("item").GetXML(), "<items><item>1</item>");

    // An element without any end is not an element.
    XMLParser open("<a>text", false);
    EXPECT_TRUE(open.GetElement("a").GetXML().empty());
}

TEST(XMLParserTest, ReadsDoubleQuotedAttributes)
{
    struct Case {
        const char* xml;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {R"(<item id="7">)", "id", "7"},
        {R"(<item name="  x y  ">)", "name", "x y"},
        {R"(<item a="1" b="2">)", "b", "2"},
        {R"(<item v="1" v="2">)", "v", "2"},
        {R"(<item v="a=b" w="c">)", "w", "c"},
        {R"(<item v='1'>)", "v", ""},
        {R"(<item id="7">)", "missing", ""},
        {R"(<item id="7)", "id", ""},
        {R"(<outer a="1"><inner b="2"/></outer>)", "b", "2"},
        {R"(id="7")", "id", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XMLParser(c.xml, true).GetAttribute(c.name), c.value) << c.xml;
    }
    EXPECT_EQ(XMLParser(R"(<item id="7">)", false).GetAttribute("id"), "");
}

TEST(XMLParserTest, SetXMLReplacesTheTextAndCopiesAreIndependent)
{
    XMLParser parser("<v>old</v>", false);
    XMLParser copy = parser;
    parser.SetXML("<v>new</v>");
    EXPECT_EQ(parser.GetValue("v", false), "new");
    EXPECT_EQ(copy.GetValue("v", false), "old");
}
