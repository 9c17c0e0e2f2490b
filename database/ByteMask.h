#pragma once
// A 64-bit summary of which bytes a text holds. A value can occur inside a
// text only when the text holds every byte of the value, so comparing two
// summaries rejects most list entries before any substring search. The
// summary only ever rules entries out; it never decides a match.
// Pure; safe from any thread.

#include <array>
#include <cstdint>
#include <string_view>

namespace bytemask_detail {

// Letters of either case share a bit (the test stays case-sensitive: the
// summary only filters); digits and the address punctuation get bits of
// their own; every other byte folds into the remaining bits.
constexpr std::array<uint8_t, 256> BuildBits()
{
    std::array<uint8_t, 256> bits{};
    constexpr int kLetters = 26;
    constexpr int kDigitsStart = kLetters;
    constexpr int kPunctuationStart = kDigitsStart + 10;
    constexpr int kOtherStart = kPunctuationStart + 4;
    constexpr int kOtherBits = 64 - kOtherStart;
    for (int b = 0; b < 256; ++b) {
        bits[b] = static_cast<uint8_t>(kOtherStart + b % kOtherBits);
    }
    for (int i = 0; i < kLetters; ++i) {
        bits['a' + i] = static_cast<uint8_t>(i);
        bits['A' + i] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 10; ++i) {
        bits['0' + i] = static_cast<uint8_t>(kDigitsStart + i);
    }
    bits['@'] = kPunctuationStart;
    bits['.'] = kPunctuationStart + 1;
    bits['-'] = kPunctuationStart + 2;
    bits['_'] = kPunctuationStart + 3;
    return bits;
}

inline constexpr std::array<uint8_t, 256> kBits = BuildBits();

}  // namespace bytemask_detail

[[nodiscard]] inline uint64_t ByteMaskOf(std::string_view text)
{
    uint64_t mask = 0;
    for (const char c : text) {
        mask |= uint64_t{1} << bytemask_detail::kBits[static_cast<unsigned char>(c)];
    }
    return mask;
}

// False when the text (summary textMask) cannot hold a value of summary
// valueMask.
[[nodiscard]] inline bool ByteMaskMayHold(uint64_t textMask, uint64_t valueMask)
{
    return (valueMask & ~textMask) == 0;
}
