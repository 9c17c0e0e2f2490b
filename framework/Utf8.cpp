/*
 * Decodes, measures and writes UTF-8 on plain byte views, with no state between calls. Read is the
 * one decoder: it takes the lead byte's rules from LeadOf, and CharacterLength, WellFormedEnd,
 * IsWellFormed and CharacterStart all rest on its verdict. AsciiEnd is the fast path that lets
 * WellFormedEnd decode only where a byte of 0x80 or more stands. In the other direction FromUtf16
 * joins surrogate pairs and leaves the encoding, and the replacement of lone surrogates, to
 * Append.
 */
#include "framework/Utf8.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kFirstSupplementary = 0x10000;

bool IsContinuation(unsigned char byte)
{
    // The top two bits of a continuation are 10, so the range is 0x80 to 0xBF.
    return (byte & 0xC0) == 0x80;
}

// What a lead byte announces: the continuations that follow and the range
// of the first of them that keeps the character in its shortest form, no
// surrogate and within U+10FFFF.
struct Lead {
    size_t continuations;
    unsigned char low;
    unsigned char high;
    // The lead's own payload bits, the highest of the code point.
    char32_t bits;
};

std::optional<Lead> LeadOf(unsigned char byte)
{
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which have a
    // one-byte form.
    if (byte >= 0xC2 && byte <= 0xDF) {
        return Lead{1, 0x80, 0xBF, byte & 0x1Fu};
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        // After 0xE0 a byte below 0xA0 would give a value under 0x800, which fits two bytes; after
        // 0xED a byte above 0x9F would give a surrogate.
        return Lead{2, byte == 0xE0 ? static_cast<unsigned char>(0xA0) : static_cast<unsigned char>(0x80),
                    byte == 0xED ? static_cast<unsigned char>(0x9F) : static_cast<unsigned char>(0xBF), byte & 0x0Fu};
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        // After 0xF0 a byte below 0x90 would give a value under 0x10000, which fits three bytes;
        // after 0xF4 a byte above 0x8F would pass U+10FFFF.
        return Lead{3, byte == 0xF0 ? static_cast<unsigned char>(0x90) : static_cast<unsigned char>(0x80),
                    byte == 0xF4 ? static_cast<unsigned char>(0x8F) : static_cast<unsigned char>(0xBF), byte & 0x07u};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Utf8::Character> Utf8::Read(std::string_view text, size_t position)
{
    if (position >= text.size()) {
        return std::nullopt;
    }
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
        return Character{byte, 1};
    }
    const std::optional<Lead> lead = LeadOf(byte);
    // The bytes left include the lead, so they must outnumber the continuations: a three-byte lead
    // with two bytes left is refused before anything past the end is read.
    if (!lead || text.size() - position <= lead->continuations) {
        return std::nullopt;
    }
    const auto first = static_cast<unsigned char>(text[position + 1]);
    if (first < lead->low || first > lead->high) {
        return std::nullopt;
    }
    // For E2 82 AC the bits start as 0x2, become 0x82 and then 0x20AC, and the length is 3.
    char32_t code = lead->bits;
    for (size_t i = 1; i <= lead->continuations; ++i) {
        const auto next = static_cast<unsigned char>(text[position + i]);
        if (!IsContinuation(next)) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    return Character{code, lead->continuations + 1};
}

size_t Utf8::CharacterLength(std::string_view text, size_t position)
{
    const std::optional<Character> character = Read(text, position);
    return character ? character->length : 0;
}

size_t Utf8::AsciiEnd(std::string_view text, size_t position)
{
    // Eight bytes at a time: mail and rule texts are mostly ASCII, and every
    // rule of every mail asks.
    constexpr size_t kBlock = sizeof(uint64_t);
    // The top bit of each byte in the block; since the mask is the same for all eight, byte order
    // does not matter.
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    for (uint64_t block = 0; position + kBlock <= text.size(); position += kBlock) {
        // A copy, because the position need not be aligned for a 64-bit read.
        std::memcpy(&block, text.data() + position, kBlock);
        if ((block & kHighBits) != 0) {
            break;
        }
    }
    // Finds the exact byte within the block that stopped the loop above, and handles a tail
    // shorter than eight bytes.
    while (position < text.size() && static_cast<unsigned char>(text[position]) < 0x80) {
        ++position;
    }
    return position;
}

size_t Utf8::WellFormedEnd(std::string_view text, size_t position)
{
    while (position < text.size()) {
        position = AsciiEnd(text, position);
        if (position == text.size()) {
            break;
        }
        const size_t length = CharacterLength(text, position);
        // Zero must end the loop, since adding it would never move the position on.
        if (length == 0) {
            break;
        }
        position += length;
    }
    return position;
}

bool Utf8::IsWellFormed(std::string_view text)
{
    return WellFormedEnd(text, 0) == text.size();
}

size_t Utf8::CharacterStart(std::string_view text, size_t position)
{
    if (position >= text.size()) {
        return text.size();
    }
    // A continuation byte belongs to the character of the lead before it,
    // when that lead's character reaches past the cut.
    size_t start = position;
    while (start > 0 && position - start < kLongestCharacter - 1 &&
           IsContinuation(static_cast<unsigned char>(text[start]))) {
        --start;
    }
    const size_t length = CharacterLength(text, start);
    // In 61 E2 82 AC a cut at 3 steps back to 1, where three bytes reach to 4, so the answer is 1.
    // A stray continuation finds no such lead and the cut stays put.
    return start < position && start + length > position ? start : position;
}

void Utf8::Append(std::string& out, char32_t code)
{
    if (IsSurrogate(code) || code > kLastCodePoint) {
        code = kReplacement;
    }
    // The shortest form is chosen by size: U+00E9 gives C3 A9, and U+1F600 gives F0 9F 98 80.
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < kFirstSupplementary) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void Utf8::AppendUtf16(std::u16string& out, char32_t code)
{
    if (code < kFirstSupplementary) {
        out += static_cast<char16_t>(code);
        return;
    }
    // The remaining 20 bits are split in two halves: U+1F600 leaves 0xF600, which gives D83D and
    // DE00.
    code -= kFirstSupplementary;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
}

std::string Utf8::FromUtf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (IsHighSurrogate(code) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            code = JoinSurrogates(code, text[i + 1]);
            // The low half is used up and must not be read again as a lone surrogate.
            ++i;
        }
        Append(out, code);
    }
    return out;
}
