#include "mail/HeaderFieldLine.h"

#include "mail/AsciiCase.h"

#include "framework/Logger.h"
#include "framework/Utf8.h"

#include <algorithm>

namespace {

constexpr char kFirstNameByte = 33;
constexpr char kLastNameByte = 126;

bool IsNameByte(char c)
{
    return c >= kFirstNameByte && c <= kLastNameByte && c != ':';
}

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

constexpr std::string_view kBlanks = " \t";
// A line that holds an encoded word is at most this long, its CR LF not
// counted.
constexpr size_t kEncodedLineLength = 76;
constexpr std::string_view kWordStart = "=?utf-8?q?";
constexpr std::string_view kWordEnd = "?=";

// Where the line that begins at `start` may end: the blank or tab the next
// line begins with. Each line keeps some text, so no line is blanks alone;
// with afterText, only a blank that follows text, so no line ends in one.
// npos when no such place is in reach.
size_t FoldPoint(std::string_view line, size_t start, size_t valueStart, bool afterText)
{
    const size_t firstText = std::max(line.find_first_not_of(kBlanks, start), valueStart);
    const size_t lastText = line.find_last_not_of(kBlanks);
    if (firstText == std::string_view::npos || lastText == std::string_view::npos || lastText <= firstText + 1) {
        return std::string_view::npos;
    }
    const size_t highest = std::min(start + HeaderFieldLine::kMaxLineLength, lastText - 1);
    for (size_t at = highest; at > firstText; --at) {
        if (IsBlankOrTab(line[at]) && !(afterText && IsBlankOrTab(line[at - 1]))) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The line as lines that unfold to it, each folded before a blank or tab
// of the value (after the colon), each as long as it may be; with
// afterText, where it can be, before a blank that follows text. None when
// a word or a run of blanks is too long for that.
std::optional<std::vector<std::string>> FoldAtBlanks(std::string_view line, size_t valueStart, bool afterText)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (line.size() - start > HeaderFieldLine::kMaxLineLength) {
        size_t at = afterText ? FoldPoint(line, start, valueStart, true) : std::string_view::npos;
        if (at == std::string_view::npos) {
            at = FoldPoint(line, start, valueStart, false);
        }
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        lines.emplace_back(line.substr(start, at - start));
        start = at;
    }
    lines.emplace_back(line.substr(start));
    return lines;
}

// RFC 2047's Q form of the bytes for text that is no phrase.
std::string QEncoded(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            encoded += '_';
        } else if (byte > ' ' && byte < 0x7F && byte != '=' && byte != '?' && byte != '_') {
            encoded += c;
        } else {
            encoded += '=';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

// The field with its whole value in encoded words, each on a line of its
// own, each holding whole characters: readers join the words again.
std::vector<std::string> EncodedWordLines(std::string_view name, std::string_view value)
{
    std::vector<std::string> lines;
    std::string current = std::string(name) + ":";
    std::string word;
    const auto endLine = [&] {
        if (!word.empty()) {
            current += ' ';
            current += kWordStart;
            current += word;
            current += kWordEnd;
        }
        lines.push_back(std::move(current));
        current.clear();
        word.clear();
    };
    for (size_t at = 0; at < value.size();) {
        // A byte of no character goes alone.
        const size_t length = std::max<size_t>(1, Utf8::CharacterLength(value, at));
        const std::string encoded = QEncoded(value.substr(at, length));
        at += length;
        const size_t wordLength = 1 + kWordStart.size() + word.size() + encoded.size() + kWordEnd.size();
        if (current.size() + wordLength > kEncodedLineLength) {
            endLine();
        }
        word += encoded;
    }
    endLine();
    return lines;
}

// The last resort: the line cut to the limit, never inside a character.
std::string CutAtCharacter(std::string_view line)
{
    return std::string(line.substr(0, Utf8::CharacterStart(line, HeaderFieldLine::kMaxLineLength)));
}

}  // namespace

std::optional<HeaderFieldLine::Field> HeaderFieldLine::Read(std::string_view line)
{
    size_t at = 0;
    while (at < line.size() && IsNameByte(line[at])) {
        ++at;
    }
    if (at == 0) {
        return std::nullopt;
    }
    const size_t nameEnd = at;
    while (at < line.size() && IsBlankOrTab(line[at])) {
        ++at;
    }
    if (at == line.size() || line[at] != ':') {
        return std::nullopt;
    }
    return Field{line.substr(0, nameEnd), line.substr(at + 1)};
}

std::optional<std::string_view> HeaderFieldLine::ValueOf(std::string_view line, std::string_view name)
{
    // Most lines are of other fields: their first byte tells.
    if (line.empty() || name.empty() || FoldAscii(line.front()) != FoldAscii(name.front())) {
        return std::nullopt;
    }
    const std::optional<Field> field = Read(line);
    if (!field || !EqualsNoCase(field->name, name)) {
        return std::nullopt;
    }
    return field->value;
}

bool HeaderFieldLine::IsContinuation(std::string_view line)
{
    return !line.empty() && IsBlankOrTab(line.front());
}

std::vector<std::string> HeaderFieldLine::Fold(std::string_view line)
{
    if (line.size() <= kMaxLineLength) {
        // Built in place: a list would copy the line once more.
        std::vector<std::string> lines;
        lines.emplace_back(line);
        return lines;
    }
    const size_t colon = line.find(':');
    // No line ending in a blank where that can be; else lines as full as
    // they may be, which fits a long run of blanks in where anything does.
    for (const bool afterText : {true, false}) {
        if (colon != std::string_view::npos) {
            if (std::optional<std::vector<std::string>> lines = FoldAtBlanks(line, colon + 1, afterText)) {
                return std::move(*lines);
            }
        }
    }
    if (colon == std::string_view::npos || colon + 1 > kMaxLineLength) {
        fwk::Logger::Log(fwk::kLogWarning,
                         "HeaderFieldLine::Fold - a header line of %zu bytes without a field name that fits a line: "
                         "cut to %zu bytes",
                         line.size(), kMaxLineLength);
        return {CutAtCharacter(line)};
    }
    const std::string_view name = line.substr(0, colon);
    fwk::Logger::Log(fwk::kLogInfo,
                     "HeaderFieldLine::Fold - the %.*s field's value of %zu bytes cannot be folded at its blanks "
                     "within %zu bytes a line: it goes whole as encoded words",
                     static_cast<int>(name.size()), name.data(), line.size() - colon - 1, kMaxLineLength);
    // Readers drop the blanks before the value, and only those.
    const size_t valueStart = std::min(line.find_first_not_of(kBlanks, colon + 1), line.size());
    return EncodedWordLines(name, line.substr(valueStart));
}
