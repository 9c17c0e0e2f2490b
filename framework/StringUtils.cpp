#include "framework/StringUtils.h"

#include "framework/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

constexpr char kPathSeparator = '/';
constexpr const char* kHexDigits = "0123456789abcdef";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsWordSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads the digits after an optional sign; the value wraps in 32 bits.
uint32_t ReadDigits(std::string_view digits, bool lenient)
{
    uint32_t value = 0;
    for (char c : digits) {
        if (IsDigit(c)) {
            value = value * 10u + static_cast<uint32_t>(c - '0');
            continue;
        }
        if (lenient && c == '.') {
            continue;
        }
        if (lenient) {
            break;
        }
        throw std::invalid_argument("non-digit character");
    }
    return value;
}

}  // namespace

int StringToInt(std::string_view text, bool lenient)
{
    if (text.empty()) {
        throw std::invalid_argument("zero-length string");
    }
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') {
        text.remove_prefix(1);
        if (text.empty()) {
            throw std::invalid_argument("sign-only string");
        }
    }
    const uint32_t value = ReadDigits(text, lenient);
    return static_cast<int>(negative ? 0u - value : value);
}

unsigned StringToUnsigned(std::string_view text, bool lenient)
{
    if (text.empty()) {
        throw std::invalid_argument("zero-length string");
    }
    return ReadDigits(text, lenient);
}

int StringToIntDefault(std::string_view text, int defaultValue)
{
    if (text.empty()) {
        return defaultValue;
    }
    try {
        return StringToInt(text, false);
    } catch (const std::invalid_argument&) {
        return defaultValue;
    }
}

std::string IntToString(int value)
{
    return std::to_string(value);
}

std::string ToLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

int CompareNoCase(std::string_view a, std::string_view b)
{
    return ToLower(a).compare(ToLower(b));
}

std::string BytesToHex(const void* bytes, size_t length)
{
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string hex;
    hex.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        hex.push_back(kHexDigits[data[i] >> 4]);
        hex.push_back(kHexDigits[data[i] & 0x0F]);
    }
    return hex;
}

std::string HexToBytes(std::string_view text)
{
    if (text.size() % 2 != 0) {
        return {};
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return {};
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

int HexToBuffer(std::string_view text, unsigned char* buffer, size_t bufferSize)
{
    if (text.size() % 2 != 0 || bufferSize < text.size() / 2) {
        return -1;
    }
    int count = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return -1;
        }
        buffer[count++] = static_cast<unsigned char>(high * 16 + low);
    }
    return count;
}

std::string StripCRLF(std::string_view text)
{
    std::string stripped;
    stripped.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            stripped.push_back(c);
        }
    }
    return stripped;
}

void BlankLineBreaks(std::string& text, size_t from)
{
    // Found by memchr: most lines hold neither, and are passed over fast.
    for (const char lineBreak : {'\r', '\n'}) {
        for (size_t at = text.find(lineBreak, from); at != std::string::npos; at = text.find(lineBreak, at + 1)) {
            text[at] = ' ';
        }
    }
}

std::string WithoutLineBreaks(std::string text)
{
    BlankLineBreaks(text);
    return text;
}

std::string AddTrailingBackslash(std::string_view path)
{
    std::string result(path);
    if (result.empty() || result.back() != kPathSeparator) {
        result.push_back(kPathSeparator);
    }
    return result;
}

std::string NextToken(char separator, std::string& source)
{
    if (source.empty()) {
        return {};
    }
    const size_t position = source.find(separator, 1);
    if (position == std::string::npos) {
        return std::exchange(source, std::string());
    }
    std::string token = source.substr(0, position);
    source.erase(0, position + 1);
    return token;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t position = 0;
    std::string_view line;
    while (NextLine(text, position, line)) {
        lines.emplace_back(line);
    }
    return lines;
}

bool NextLine(std::string_view text, size_t& position, std::string_view& line)
{
    if (position >= text.size()) {
        return false;
    }
    const size_t end = text.find('\n', position);
    if (end == std::string_view::npos) {
        line = text.substr(position);
        position = text.size();
        return true;
    }
    size_t lineEnd = end;
    if (lineEnd > position && text[lineEnd - 1] == '\r') {
        --lineEnd;
    }
    line = text.substr(position, lineEnd - position);
    position = end + 1;
    return true;
}

std::vector<std::string> SplitMinLength(std::string_view text, char separator, size_t minimumLength)
{
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.size() > minimumLength) {
            pieces.emplace_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> SplitWords(std::string_view text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsWordSpace(text[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && !IsWordSpace(text[i])) {
            ++i;
        }
        if (i > start) {
            words.emplace_back(text.substr(start, i - start));
        }
    }
    return words;
}

std::vector<std::string> SplitCommandLine(std::string_view text)
{
    std::vector<std::string> arguments;
    size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        if (i >= text.size()) {
            break;
        }
        std::string argument;
        bool quoted = false;
        while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            if (text[i] == '"') {
                quoted = !quoted;
            } else {
                argument.push_back(text[i]);
            }
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string CleanUtf8(std::string_view bytes)
{
    std::string clean;
    clean.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E)) {
            clean.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::optional<Utf8::Character> character = c < 0x80 ? std::nullopt : Utf8::Read(bytes, i);
        if (!character) {
            ++i;  // a control byte, a stray byte or a character not well formed
            continue;
        }
        constexpr char32_t kLastC1Control = 0x9F;
        if (character->code > kLastC1Control) {
            clean.append(bytes.substr(i, character->length));
        }
        i += character->length;
    }
    return clean;
}

bool IsUtf8(std::string_view bytes)
{
    return Utf8::IsWellFormed(bytes);
}

std::string ReplaceTag(std::string_view text, std::string_view name, std::string_view value)
{
    std::string tag = "[$";
    tag += name;
    tag += ']';
    std::string result(text);
    const size_t position = result.find(tag);
    if (position != std::string::npos) {
        result.replace(position, tag.size(), value);
    }
    return result;
}

namespace {

// Each occurrence, left to right, replaced by what next appends; the search
// goes on after the occurrence, so inserted text is never searched again.
template <typename AppendReplacement>
std::string ReplaceEach(std::string_view text, std::string_view pattern, AppendReplacement next)
{
    if (pattern.empty()) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    for (size_t position = text.find(pattern); position != std::string_view::npos;
         position = text.find(pattern, start)) {
        result.append(text.substr(start, position - start));
        next(result);
        start = position + pattern.size();
    }
    result.append(text.substr(start));
    return result;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    return ReplaceEach(text, pattern, [replacement](std::string& result) { result.append(replacement); });
}

std::string ReplaceWithCounter(std::string_view text, std::string_view pattern, int& counter)
{
    return ReplaceEach(text, pattern, [&counter](std::string& result) { result.append(std::to_string(counter++)); });
}

std::string PrintableAscii(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string printable;
    printable.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= ' ' && byte <= '~') {
            printable.push_back(c);
        } else {
            printable += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        }
    }
    return printable;
}
