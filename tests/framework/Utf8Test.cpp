#include "framework/Utf8.h"

#include <gtest/gtest.h>

#include <string>

// One character at each length, and each way a sequence is no character:
// a stray continuation, a lead without its continuations, an overlong
// form, a surrogate, past U+10FFFF, a byte no lead at all.
TEST(Utf8Test, ReadsWellFormedCharactersOnly)
{
    struct Case {
        std::string text;
        char32_t code;   // 0: no character
        size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xBC", U'\u00FC', 2},
        {"\xE2\x80\x93", U'\u2013', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\x80", 0, 0},
        {"\xC3", 0, 0},
        {"\xC3" "A", 0, 0},
        {"\xE2\x80", 0, 0},
        {"\xC0\x80", 0, 0},
        {"\xE0\x80\x80", 0, 0},
        {"\xF0\x80\x80\x80", 0, 0},
        {"\xED\xA0\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xFF", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto character = Utf8::Read(c.text, 0);
        EXPECT_EQ(character.has_value(), c.length != 0);
        EXPECT_EQ(Utf8::CharacterLength(c.text, 0), c.length);
        EXPECT_EQ(Utf8::IsWellFormed(c.text), c.length == c.text.size());
        if (character) {
            EXPECT_EQ(character->code, c.code);
            std::string written;
            Utf8::Append(written, c.code);
            EXPECT_EQ(written, c.text);
        }
    }
}

TEST(Utf8Test, WritesAndCutsAtCharacters)
{
    std::string out;
    Utf8::Append(out, 0xD800);
    Utf8::Append(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD") << "no character: U+FFFD";
    std::u16string units;
    Utf8::AppendUtf16(units, U'\U0001F600');
    EXPECT_EQ(units, u"\U0001F600");
    EXPECT_EQ(Utf8::FromUtf16(u"a\U0001F600b"), "a\xF0\x9F\x98\x80" "b");
    EXPECT_EQ(Utf8::FromUtf16(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");

    const std::string text = "ab\xF0\x9F\x98\x80" "c";
    EXPECT_EQ(Utf8::CharacterStart(text, 2), 2U);
    EXPECT_EQ(Utf8::CharacterStart(text, 3), 2U);
    EXPECT_EQ(Utf8::CharacterStart(text, 5), 2U);
    EXPECT_EQ(Utf8::CharacterStart(text, 6), 6U);
    EXPECT_EQ(Utf8::CharacterStart(text, 99), text.size());
    EXPECT_EQ(Utf8::CharacterStart("a\x80\x80", 2), 2U) << "stray bytes are no character to keep whole";
    EXPECT_EQ(Utf8::WellFormedEnd("ab\xC3\xBC\xFF" "c", 0), 4U);
}

// ASCII runs are read eight bytes at a time: a byte past ASCII is found
// wherever it falls in a block, from any start.
TEST(Utf8Test, FindsTheEndOfAnAsciiRunAtEveryPlace)
{
    constexpr size_t kLength = 21;
    for (size_t at = 0; at <= kLength; ++at) {
        std::string text(kLength, 'a');
        if (at < kLength) {
            text[at] = '\xC3';
            text.insert(at + 1, 1, '\xBC');
        }
        SCOPED_TRACE(at);
        EXPECT_EQ(Utf8::AsciiEnd(text, 0), at);
        EXPECT_EQ(Utf8::AsciiEnd(text, at / 2), at);
        EXPECT_EQ(Utf8::IsAscii(text), at == kLength);
        EXPECT_TRUE(Utf8::IsWellFormed(text));
        text.push_back('\xFF');
        EXPECT_EQ(Utf8::WellFormedEnd(text, 0), text.size() - 1);
    }
    EXPECT_EQ(Utf8::AsciiEnd("abc", 3), 3U);
    EXPECT_TRUE(Utf8::IsAscii(""));
}
