#include "database/AccountName.h"

#include "framework/NameKey.h"
#include "framework/StringUtils.h"
#include "framework/Utf8.h"

#include <array>
#include <optional>

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Unicode's White_Space characters, and those that show as a blank
// without being one (the Braille blank, the Hangul fillers).
constexpr std::array<Range, 15> kWhiteSpace = {{
    {0x09, 0x0D},
    {0x20, 0x20},
    {0x85, 0x85},
    {0xA0, 0xA0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
    {0x115F, 0x1160},
    {0x2800, 0x2800},
    {0x3164, 0x3164},
    {0xFFA0, 0xFFA0},
    {0x180E, 0x180E},
}};

// Controls, format characters and the others a reader cannot see (fillers,
// joiners, variation selectors, tags), and the noncharacters at the end of
// the first plane.
constexpr std::array<Range, 28> kInvisible = {{
    {0x00, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},       {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
    {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
}};

template <size_t N>
bool IsIn(const std::array<Range, N>& ranges, char32_t c)
{
    for (const Range& range : ranges) {
        if (c >= range.first && c <= range.last) {
            return true;
        }
    }
    return false;
}

// One character of well-formed UTF-8 at position, which moves past it;
// nothing (position unchanged) for a malformed, overlong or surrogate
// sequence.
std::optional<char32_t> NextCharacter(std::string_view text, size_t& position)
{
    const std::optional<Utf8::Character> character = Utf8::Read(text, position);
    if (!character) {
        return std::nullopt;
    }
    position += character->length;
    return character->code;
}

}  // namespace

std::string AccountName::Trimmed(std::string_view name)
{
    size_t start = 0;
    size_t end = 0;  // past the last character that is no white space
    size_t position = 0;
    bool content = false;
    while (position < name.size()) {
        const size_t at = position;
        const std::optional<char32_t> c = NextCharacter(name, position);
        if (!c) {
            ++position;  // a stray byte is content, for IsPrintable to refuse
        }
        if (c && IsIn(kWhiteSpace, *c)) {
            continue;
        }
        if (!content) {
            start = at;
            content = true;
        }
        end = position;
    }
    return std::string(name.substr(start, end - start));
}

bool AccountName::IsPrintable(std::string_view name)
{
    size_t position = 0;
    while (position < name.size()) {
        const std::optional<char32_t> c = NextCharacter(name, position);
        if (!c || IsIn(kInvisible, *c) || (*c != U' ' && IsIn(kWhiteSpace, *c))) {
            return false;
        }
    }
    return true;
}

size_t AccountName::Length(std::string_view name)
{
    size_t characters = 0;
    size_t position = 0;
    while (position < name.size()) {
        if (!NextCharacter(name, position)) {
            ++position;
        }
        ++characters;
    }
    return characters;
}

bool AccountName::IsBlank(std::string_view name)
{
    const std::string trimmed = Trimmed(name);
    return trimmed.empty() || !NameKey::HasLetterOrDigit(trimmed);
}

bool AccountName::IsBlankPassword(std::string_view password)
{
    return Trimmed(password).empty();
}

bool AccountName::LookAlike(std::string_view a, std::string_view b)
{
    return NameKey::LookAlike(Trimmed(a), Trimmed(b));
}

bool AccountName::Same(std::string_view a, std::string_view b)
{
    return CompareNoCase(Trimmed(a), Trimmed(b)) == 0;
}
