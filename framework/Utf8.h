#pragma once
// The one reader and writer of UTF-8 for every text that is not the mail's
// fingerprint (whose charset decoder keeps rules of its own). A character
// is well-formed when its lead byte announces its length, every
// continuation byte follows, and it is in its shortest form, no surrogate
// and within U+10FFFF; any other byte starts no character.
//
// Pure functions; safe for concurrent use.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class Utf8 {
public:
    static constexpr char32_t kReplacement = 0xFFFD;
    static constexpr char32_t kLastCodePoint = 0x10FFFF;
    // The longest character, in bytes.
    static constexpr size_t kLongestCharacter = 4;

    struct Character {
        char32_t code;
        size_t length;  // in bytes
    };

    // The well-formed character that starts at position (ASCII included),
    // or none for a byte that starts none.
    [[nodiscard]] static std::optional<Character> Read(std::string_view text, size_t position);
    // Its length in bytes, 0 for a byte that starts no character.
    [[nodiscard]] static size_t CharacterLength(std::string_view text, size_t position);
    // The end of the run of ASCII bytes that starts at position.
    [[nodiscard]] static size_t AsciiEnd(std::string_view text, size_t position);
    [[nodiscard]] static bool IsAscii(std::string_view text) { return AsciiEnd(text, 0) == text.size(); }
    // The end of the run of well-formed characters that starts at position.
    [[nodiscard]] static size_t WellFormedEnd(std::string_view text, size_t position);
    // The whole text is well-formed.
    [[nodiscard]] static bool IsWellFormed(std::string_view text);
    // Where a cut at position would split no character: position, or the
    // start of the character it falls into.
    [[nodiscard]] static size_t CharacterStart(std::string_view text, size_t position);

    // The UTF-8 of a code point; a surrogate or a value past U+10FFFF
    // gives U+FFFD.
    static void Append(std::string& out, char32_t code);
    // The UTF-16 of a code point, a surrogate pair beyond U+FFFF.
    static void AppendUtf16(std::u16string& out, char32_t code);
    // The UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD.
    [[nodiscard]] static std::string FromUtf16(std::u16string_view text);

    [[nodiscard]] static bool IsSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }
    [[nodiscard]] static bool IsHighSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
    [[nodiscard]] static bool IsLowSurrogate(char32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }
    // The character of a high and a low surrogate.
    [[nodiscard]] static char32_t JoinSurrogates(char32_t high, char32_t low)
    {
        return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    }
};
