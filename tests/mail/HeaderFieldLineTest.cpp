// The one reader of header field names: a name of printable ASCII, blanks
// or tabs before the colon as the obsolete syntax writes them; and the
// folding of the fields the gateway writes to lines of at most 998 bytes.

#include "mail/HeaderFieldLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HeaderFieldLineTest, SplitsANameFromItsValue)
{
    struct Case {
        std::string line;
        bool field;
        std::string name;
        std::string value;
    };
    const Case cases[] = {
        {"From: a@b.test", true, "From", " a@b.test"},
        {"From : a@b.test", true, "From", " a@b.test"},
        {"From \t : a@b.test", true, "From", " a@b.test"},
        {"Content-Type :text/plain", true, "Content-Type", "text/plain"},
        {"X-Empty:", true, "X-Empty", ""},
        {"Subject: a: b", true, "Subject", " a: b"},
        {" From: a@b.test", false, "", ""},
        {"\tcontinued: x", false, "", ""},
        {"Fr om: a@b.test", false, "", ""},
        {": no name", false, "", ""},
        {"no colon at all", false, "", ""},
        {"", false, "", ""},
        {"N\xc3\xa4me: x", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto field = HeaderFieldLine::Read(c.line);
        ASSERT_EQ(field.has_value(), c.field);
        if (field) {
            EXPECT_EQ(field->name, c.name);
            EXPECT_EQ(field->value, c.value);
        }
    }
    EXPECT_EQ(HeaderFieldLine::ValueOf("FROM : x", "From"), std::optional<std::string_view>(" x"));
    EXPECT_FALSE(HeaderFieldLine::ValueOf("X-From: x", "From"));
    EXPECT_FALSE(HeaderFieldLine::ValueOf("From-Me: x", "From"));
}

TEST(HeaderFieldLineTest, FoldsLongLinesAndKeepsTheValue)
{
    struct Case {
        const char* name;
        std::string line;
        // What unfolding (removing each CR LF) must give back; the line
        // itself unless a blank had to be added.
        std::string unfolded;
    };
    std::string words = "X-A:";
    for (int i = 0; i < 300; ++i) {
        words += " w" + std::to_string(i);
    }
    const std::string dotted = "X-B: <" + std::string(600, 'a') + "." + std::string(600, 'b') + "@c.test>";
    const std::string solid = "X-C: " + std::string(2500, 'x');
    const Case cases[] = {
        {"short", "X-A: short", "X-A: short"},
        {"exactly the limit", "X-A: " + std::string(993, 'y'), "X-A: " + std::string(993, 'y')},
        {"words", words, words},
        {"an address without blanks", dotted,
         "X-B: <" + std::string(600, 'a') + " ." + std::string(600, 'b') + "@c.test>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = HeaderFieldLine::Fold(c.line);
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), HeaderFieldLine::kMaxLineLength);
            EXPECT_EQ(i > 0, HeaderFieldLine::IsContinuation(lines[i]));
            joined += lines[i];
        }
        EXPECT_EQ(joined, c.unfolded);
    }
    // No blank, dot or "@" at all: cut at the limit, still every line fits.
    for (const std::string& line : HeaderFieldLine::Fold(solid)) {
        EXPECT_LE(line.size(), HeaderFieldLine::kMaxLineLength);
    }
}

}  // namespace
