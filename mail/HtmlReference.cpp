#include "mail/HtmlReference.h"

#include "framework/Utf8.h"
#include "mail/HtmlEntities.h"
#include "mail/charsets/CharsetTables.h"

namespace {

// Longer digit runs are no character; reading stops there.
constexpr size_t kMostDecimalDigits = 7;
constexpr size_t kMostHexDigits = 6;
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;

bool IsAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (!hex) {
        return -1;
    }
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

using Reference = HtmlReference::Reference;

// "&#NNN;" or "&#xHH;" at position: its value, surrogates and values past
// the last code point included, or none.
std::optional<Reference> ReadNumeric(std::string_view text, size_t position)
{
    constexpr std::string_view kStart = "&#";
    if (text.substr(position, kStart.size()) != kStart) {
        return std::nullopt;
    }
    size_t cursor = position + kStart.size();
    const bool hex = cursor < text.size() && (text[cursor] == 'x' || text[cursor] == 'X');
    cursor += hex ? 1 : 0;
    const size_t most = hex ? kMostHexDigits : kMostDecimalDigits;
    const size_t digitsStart = cursor;
    char32_t value = 0;
    while (cursor < text.size() && cursor - digitsStart < most) {
        const int digit = DigitValue(text[cursor], hex);
        if (digit < 0) {
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        ++cursor;
    }
    if (cursor == digitsStart || cursor >= text.size() || text[cursor] != ';') {
        return std::nullopt;
    }
    return Reference{value, cursor + 1};
}

// "&name;" at position: the character of a name of the entity table.
std::optional<Reference> ReadNamed(std::string_view text, size_t position)
{
    const size_t nameStart = position + 1;
    size_t cursor = nameStart;
    while (cursor < text.size() && cursor - nameStart <= kLongestHtmlEntityName && IsAsciiAlphanumeric(text[cursor])) {
        ++cursor;
    }
    if (cursor == nameStart || cursor >= text.size() || text[cursor] != ';') {
        return std::nullopt;
    }
    const char16_t code = HtmlEntityCode(text.substr(nameStart, cursor - nameStart));
    if (code == 0) {
        return std::nullopt;
    }
    return Reference{code, cursor + 1};
}

// The Windows-1252 character of a C1 number; one that code page leaves
// empty stays as it is, as browsers keep it.
char32_t AsWindows1252(char32_t code)
{
    constexpr char16_t kEmpty = 0xFFFD;
    const char16_t mapped = CharsetTables::kSingleByte[CharsetTables::kWindows1252][code];
    return mapped == kEmpty ? code : mapped;
}

}  // namespace

std::optional<HtmlReference::Reference> HtmlReference::Read(std::string_view text, size_t position, Numbers numbers)
{
    std::optional<Reference> numeric = ReadNumeric(text, position);
    if (!numeric) {
        return ReadNamed(text, position);
    }
    if (Utf8::IsHighSurrogate(numeric->code)) {
        const std::optional<Reference> low = ReadNumeric(text, numeric->end);
        if (!low || !Utf8::IsLowSurrogate(low->code)) {
            return std::nullopt;
        }
        return Reference{Utf8::JoinSurrogates(numeric->code, low->code), low->end};
    }
    if (numeric->code == 0 || numeric->code > Utf8::kLastCodePoint || Utf8::IsSurrogate(numeric->code)) {
        return std::nullopt;
    }
    if (numbers == Numbers::kAsBrowsersRead && numeric->code >= kFirstC1 && numeric->code <= kLastC1) {
        numeric->code = AsWindows1252(numeric->code);
    }
    return numeric;
}

std::string HtmlReference::DecodeAll(std::string_view text, Numbers numbers, Punctuation punctuation)
{
    std::string out;
    out.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const size_t amp = text.find('&', position);
        if (amp == std::string_view::npos) {
            out.append(text.substr(position));
            break;
        }
        out.append(text.substr(position, amp - position));
        const std::optional<Reference> reference = Read(text, amp, numbers);
        if (!reference) {
            out.push_back('&');
            position = amp + 1;
            continue;
        }
        if (punctuation == Punctuation::kEscaped && reference->code < 0x80 &&
            !IsAsciiAlphanumeric(static_cast<char>(reference->code))) {
            out.push_back('\\');
        }
        Utf8::Append(out, reference->code);
        position = reference->end;
    }
    return out;
}
