#include "framework/StringUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

using testing::ElementsAre;
using testing::IsEmpty;

TEST(StringToIntTest, StrictConversion)
{
    struct Case {
        const char* text;
        int value;
    };
    const Case good[] = {{"-12", -12}, {"+7", 7}, {"0", 0}, {"2147483647", 2147483647}, {"4294967295", -1},
                         {"-2147483648", -2147483647 - 1}, {"4294967296", 0}};
    for (const auto& c : good) {
        EXPECT_EQ(StringToInt(c.text), c.value) << c.text;
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {{"", "zero-length string"}, {"-", "sign-only string"}, {"+", "sign-only string"},
                       {"1.5", "non-digit character"}, {" 7", "non-digit character"}, {"7 ", "non-digit character"},
                       {"5.0", "non-digit character"}, {"0x10", "non-digit character"}};
    for (const auto& c : bad) {
        try {
            StringToInt(c.text);
            ADD_FAILURE() << "no exception for '" << c.text << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
}

TEST(StringToIntTest, LenientConversionReadsVersionTexts)
{
    EXPECT_EQ(StringToInt("1.2.3", true), 123);
    EXPECT_EQ(StringToInt("12abc", true), 12);
    EXPECT_EQ(StringToInt("abc", true), 0);
    EXPECT_EQ(StringToInt("3.0.0.21", true), 30021);
    EXPECT_EQ(StringToInt("3.0.0.21 {W}", true), 30021);
    EXPECT_EQ(StringToInt("-1.5", true), -15);
}

TEST(StringToIntTest, UnsignedAndDefaultForms)
{
    EXPECT_EQ(StringToUnsigned("4294967295"), 4294967295u);
    EXPECT_THROW(StringToUnsigned("-1"), std::invalid_argument);
    EXPECT_THROW(StringToUnsigned(""), std::invalid_argument);
    EXPECT_EQ(StringToIntDefault("", 9), 9);
    EXPECT_EQ(StringToIntDefault("x", 9), 9);
    EXPECT_EQ(StringToIntDefault("-3", 9), -3);
    EXPECT_EQ(IntToString(-5), "-5");
}

TEST(StringUtilsTest, CaseFoldingTouchesOnlyAscii)
{
    EXPECT_EQ(ToLower("AbC\xC9Z"), "abc\xC9z");
    EXPECT_EQ(CompareNoCase("Hello", "hELLO"), 0);
    EXPECT_LT(CompareNoCase("a", "B"), 0);
    EXPECT_GT(CompareNoCase("c", "B"), 0);
}

TEST(StringUtilsTest, HexConversions)
{
    const unsigned char bytes[] = {0x00, 0x0A, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 3), "000aff");
    EXPECT_EQ(HexToBytes("0A0b"), std::string("\x0A\x0B"));
    EXPECT_EQ(HexToBytes("0A0"), "");
    EXPECT_EQ(HexToBytes("0G"), "");

    unsigned char buffer[4] = {};
    EXPECT_EQ(HexToBuffer("0a0b", buffer, sizeof(buffer)), 2);
    EXPECT_EQ(buffer[1], 0x0B);
    EXPECT_EQ(HexToBuffer("0a0", buffer, sizeof(buffer)), -1);
    EXPECT_EQ(HexToBuffer("0a0b0c0d0e", buffer, sizeof(buffer)), -1);
    EXPECT_EQ(HexToBuffer("11zz", buffer, sizeof(buffer)), -1);
    EXPECT_EQ(buffer[0], 0x11) << "bytes before the bad digit are written";
}

// One rule of well-formedness for both: what IsUtf8 refuses, CleanUtf8
// drops, byte by byte; what it takes passes unless it is a control.
TEST(StringUtilsTest, CleanUtf8AndIsUtf8ShareOneRule)
{
    struct Case {
        std::string bytes;
        bool utf8;
        std::string clean;
    };
    const Case cases[] = {
        {"", true, ""},
        {"a\tb\r\nc", true, "a\tb\r\nc"},
        {"a\x01"
         "b\x7F"
         "c",
         true, "abc"},               // controls: well formed, not clean
        {"x\xC2\x85y", true, "xy"},  // a C1 control
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true,
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"caf\xE9", false, "caf"},  // Latin-1
        {"a\xE2\x82", false, "a"},  // cut short
        {"\xC3"
         "a",
         false, "a"},
        {"\xE2\x82"
         "a",
         false, "a"},
        {"\x80"
         "a\xC0"
         "b",
         false, "ab"},  // stray bytes
        {"\xC3\xA9\xA9", false, "\xC3\xA9"},
        // Overlong forms of "/" in two, three and four bytes.
        {"x\xC0\xAFy", false, "xy"},
        {"x\xE0\x80\xAFy", false, "xy"},
        {"x\xF0\x80\x80\xAFy", false, "xy"},
        {"x\xED\xA0\x80y", false, "xy"},      // a surrogate
        {"x\xF4\x90\x80\x80y", false, "xy"},  // past U+10FFFF
        {"x\xF5\x80\x80\x80y", false, "xy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUtf8(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
        EXPECT_EQ(CleanUtf8(c.bytes), c.clean) << testing::PrintToString(c.bytes);
    }
    // Every lead byte with every second byte: CleanUtf8 keeps a character
    // exactly when IsUtf8 takes it (and it is no C1 control).
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int next = 0; next <= 0xFF; ++next) {
            const std::string bytes = {'x', static_cast<char>(lead), static_cast<char>(next), '\x80', '\x80', 'y'};
            bool character = false;
            for (size_t length = 2; length <= 4; ++length) {
                character = character || IsUtf8(bytes.substr(1, length));
            }
            const bool c1Control = lead == 0xC2 && next <= 0x9F;
            const std::string clean = CleanUtf8(bytes);
            ASSERT_TRUE(IsUtf8(clean)) << testing::PrintToString(bytes);
            ASSERT_EQ(clean.compare(1, 2, bytes, 1, 2) == 0, character && !c1Control) << testing::PrintToString(bytes);
        }
    }
}

TEST(StringUtilsTest, PrintableAsciiWritesEveryOtherByteAsHex)
{
    const std::pair<std::string, std::string> cases[] = {
        {"250 ok", "250 ok"},
        {"250 ok\rINJECT", "250 ok\\x0DINJECT"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\tdel\x7f", "tab\\x09del\\x7F"},
        {"\xC3\xA9t\xC3\xA9", "\\xC3\\xA9t\\xC3\\xA9"},
        {"", ""},
    };
    for (const auto& [text, printable] : cases) {
        EXPECT_EQ(PrintableAscii(text), printable);
    }
}

TEST(StringUtilsTest, BlankLineBreaksFromAPosition)
{
    std::string text = "a\rb\nc\r\n";
    BlankLineBreaks(text, 2);
    EXPECT_EQ(text, "a\rb c  ");
    EXPECT_EQ(WithoutLineBreaks("\r\nx\r"), "  x ");
}

TEST(StringUtilsTest, NextTokenSearchesFromTheSecondCharacter)
{
    std::string source = "a;b";
    EXPECT_EQ(NextToken(';', source), "a");
    EXPECT_EQ(source, "b");
    source = ";a;b";
    EXPECT_EQ(NextToken(';', source), ";a");
    EXPECT_EQ(source, "b");
    source = "abc";
    EXPECT_EQ(NextToken(';', source), "abc");
    EXPECT_EQ(source, "");
    EXPECT_EQ(NextToken(';', source), "");
    source = ";";
    EXPECT_EQ(NextToken(';', source), ";");
}

TEST(StringUtilsTest, SplittingLinesWordsAndPieces)
{
    EXPECT_THAT(SplitLines("a\r\n\r\nb"), ElementsAre("a", "", "b"));
    EXPECT_THAT(SplitLines("a\nb\n"), ElementsAre("a", "b"));
    EXPECT_THAT(SplitLines("\n"), ElementsAre(""));
    EXPECT_THAT(SplitLines(""), IsEmpty());
    EXPECT_THAT(SplitLines("a\rb\n"), ElementsAre("a\rb"));

    EXPECT_THAT(SplitMinLength("ab,c,def", ',', 1), ElementsAre("ab", "def"));
    EXPECT_THAT(SplitMinLength("", ',', 0), IsEmpty());
    EXPECT_THAT(SplitMinLength("a,,b", ',', 0), ElementsAre("a", "b"));

    EXPECT_THAT(SplitWords(" one\ttwo\r\n three\v\ffour "), ElementsAre("one", "two", "three", "four"));
    EXPECT_THAT(SplitWords("   "), IsEmpty());
}

TEST(StringUtilsTest, CommandLineQuoting)
{
    EXPECT_THAT(SplitCommandLine("zarn /console \"a b\""), ElementsAre("zarn", "/console", "a b"));
    EXPECT_THAT(SplitCommandLine("a\"b c\"d"), ElementsAre("ab cd"));
    EXPECT_THAT(SplitCommandLine("x \"\" y"), ElementsAre("x", "", "y"));
    EXPECT_THAT(SplitCommandLine("\"unclosed rest"), ElementsAre("unclosed rest"));
    EXPECT_THAT(SplitCommandLine(" \t "), IsEmpty());
}

TEST(StringUtilsTest, PathsAndLineEnds)
{
    EXPECT_EQ(AddTrailingBackslash("/var/log"), "/var/log/");
    EXPECT_EQ(AddTrailingBackslash("/var/log/"), "/var/log/");
    EXPECT_EQ(AddTrailingBackslash(""), "/");
    EXPECT_EQ(StripCRLF("a\r\nb\nc\r"), "abc");
}

TEST(TemplateTagTest, ReplaceTagFillsOnlyTheFirst)
{
    EXPECT_EQ(ReplaceTag("[$x] and [$x]", "x", "1"), "1 and [$x]");
    EXPECT_EQ(ReplaceTag("[$X]", "x", "1"), "[$X]");
    EXPECT_EQ(ReplaceTag("none", "x", "1"), "none");
}

TEST(TemplateTagTest, ReplaceAllAlwaysFinishes)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"[$a] [$a]", "[$a]", "v", "v v"},
        {"aaa", "a", "aa", "aaaaaa"},          // replacement contains the pattern
        {"[$t]", "[$t]", "x[$t]y", "x[$t]y"},  // a value that looks like its tag
        {"abc", "", "x", "abc"},               // empty pattern
        {"abc", "z", "x", "abc"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.replacement), c.expected) << c.text;
    }
}

TEST(TemplateTagTest, ReplaceWithCounterNumbersInOrder)
{
    int counter = 1;
    EXPECT_EQ(ReplaceWithCounter("#.#.#", "#", counter), "1.2.3");
    EXPECT_EQ(counter, 4);
    counter = 1;
    EXPECT_EQ(ReplaceWithCounter("1 1", "1", counter), "1 2") << "counter text holding the pattern";
    EXPECT_EQ(counter, 3);
}
