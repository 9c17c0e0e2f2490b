// The one reader of header field names: a name of printable ASCII, blanks
// or tabs before the colon as the obsolete syntax writes them; and the
// folding of the fields the gateway writes to lines of at most 998 bytes,
// read back as a reader reads them.

#include "mail/HeaderFieldLine.h"

#include "mail/EncodedWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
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

// What a reader makes of the folded lines: each CR LF taken away, the blanks
// after the colon dropped, encoded words decoded (the blanks between two of
// them dropped).
std::string ReaderValue(const std::vector<std::string>& lines)
{
    std::string unfolded;
    for (const std::string& line : lines) {
        unfolded += line;
    }
    const std::optional<HeaderFieldLine::Field> field = HeaderFieldLine::Read(unfolded);
    if (!field) {
        return "(no field)";
    }
    const std::string_view value = field->value.substr(std::min(field->value.find_first_not_of(" \t"), field->value.size()));
    std::string shown;
    for (const EncodedWordSegment& segment : SplitEncodedWords(value)) {
        shown += segment.bytes;
    }
    return shown;
}

// Every byte sequence of the text is a whole UTF-8 character.
bool WholeCharacters(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        for (size_t next = at + 1; next < at + length; ++next) {
            if ((static_cast<unsigned char>(text[next]) & 0xC0) != 0x80) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

std::string Repeated(std::string_view piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// A fold only ever puts a line end before a blank or tab of the value, so
// the field unfolds to what it was; a value that cannot be folded so (a
// word or a run of blanks longer than a line) goes whole in encoded words
// of whole characters. Never a line of blanks alone, never a character cut
// in two, never a line over the limit.
TEST(HeaderFieldLineTest, AFoldedFieldUnfoldsToItsValue)
{
    struct Case {
        const char* name;
        std::string line;
        bool encoded;
    };
    std::string words = "X-A:";
    for (int i = 0; i < 300; ++i) {
        words += " w" + std::to_string(i);
    }
    const std::string address = "<" + std::string(600, 'a') + "." + std::string(600, 'b') + "@c.test>";
    const std::string e = "\xc3\xa9";
    const std::string smile = "\xf0\x9f\x98\x80";
    const Case cases[] = {
        {"short", "X-A: short", false},
        {"exactly the limit", "X-A: " + std::string(993, 'y'), false},
        {"words", words, false},
        {"tabs fold as blanks do", "X-A: " + Repeated("word\t", 400), false},
        {"two-byte characters between blanks", "X-U: " + Repeated("d" + e + "j" + e + " ", 400), false},
        {"a run of blanks longer than a line, text on both sides", "X-R: a" + std::string(1500, ' ') + "b", false},
        {"a run of blanks after words", "X-R: " + Repeated("word ", 100) + std::string(1200, ' ') + "end", false},
        {"a run of blanks after words longer than a line can end", "X-R: " + Repeated("word ", 100) +
         std::string(1500, ' ') + "end", true},
        {"an address without blanks", "X-B: " + address, true},
        {"two-byte characters without blanks", "X-U: <" + Repeated(e, 700) + "@c.test>", true},
        {"a byte before the limit, then four-byte characters", "X-U: " + std::string(990, 'x') + Repeated(smile, 100),
         true},
        {"a run of blanks longer than two lines", "X-R: a" + std::string(2500, ' ') + "b", true},
        {"blanks at the end that no line can hold", "X-T: " + Repeated("w ", 450) + std::string(1200, ' '), true},
        {"a value with the encoded word's own signs", "X-Q: " + Repeated("a=?b_c?=", 200) + " " + Repeated("=", 999),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = HeaderFieldLine::Fold(c.line);
        ASSERT_FALSE(lines.empty());
        bool encoded = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            EXPECT_LE(line.size(), HeaderFieldLine::kMaxLineLength);
            EXPECT_EQ(i > 0, HeaderFieldLine::IsContinuation(line));
            EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of blanks alone";
            EXPECT_TRUE(WholeCharacters(line)) << "line " << i << " cuts a character";
            if (line.find("=?utf-8?q?") != std::string::npos) {
                encoded = true;
                EXPECT_LE(line.size(), 76U) << line;
                for (const EncodedWordSegment& word : SplitEncodedWords(line)) {
                    EXPECT_TRUE(WholeCharacters(word.bytes)) << "an encoded word cuts a character: " << line;
                }
            }
        }
        EXPECT_EQ(encoded, c.encoded);
        const size_t valueStart = c.line.find_first_not_of(" ", c.line.find(':') + 1);
        EXPECT_EQ(ReaderValue(lines), c.line.substr(std::min(valueStart, c.line.size())));
        if (!c.encoded) {
            std::string joined;
            for (const std::string& line : lines) {
                joined += line;
            }
            EXPECT_EQ(joined, c.line) << "unfolding gives the line back";
        }
    }
}

TEST(HeaderFieldLineTest, AFieldNameLongerThanALineIsCutAtACharacter)
{
    const std::string line = "X-" + std::string(995, 'n') + "\xc3\xa9: value";
    const std::vector<std::string> lines = HeaderFieldLine::Fold(line);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], line.substr(0, 997));
    EXPECT_TRUE(WholeCharacters(lines[0]));
}

}  // namespace
