#include "mail/HeaderFieldLine.h"

#include "mail/AsciiCase.h"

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

// Where the piece of `line` from `start` breaks: the position of the
// blank, "." or "@" the next line starts with; the limit when none fits.
// A continuation keeps its first byte (the fold's blank) on its line.
size_t BreakPoint(std::string_view line, size_t start, size_t limit)
{
    const size_t last = start + limit;
    for (size_t at = last; at > start + 1; --at) {
        if (IsBlankOrTab(line[at]) && !IsBlankOrTab(line[at - 1])) {
            return at;
        }
    }
    for (size_t at = last; at > start + 1; --at) {
        if (line[at] == '.' || line[at] == '@') {
            return at;
        }
    }
    return last;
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
    std::vector<std::string> lines;
    std::string piece(line);
    while (piece.size() > kMaxLineLength) {
        // A continuation that starts with no blank gets one, which costs a byte.
        const size_t at = BreakPoint(piece, 0, kMaxLineLength - 1);
        lines.push_back(piece.substr(0, at));
        piece.erase(0, at);
        if (!IsBlankOrTab(piece.front())) {
            piece.insert(piece.begin(), ' ');
        }
    }
    lines.push_back(std::move(piece));
    return lines;
}
