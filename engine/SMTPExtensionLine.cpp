#include "engine/SMTPExtensionLine.h"

#include "framework/StringUtils.h"

namespace {

// "250-" or "250 ": the keyword follows.
constexpr size_t kKeywordStart = 4;
constexpr size_t kCodeLength = 3;
constexpr char kParameterSeparator = ' ';
// The older form of the AUTH line only.
constexpr char kOldAuthSeparator = '=';
constexpr std::string_view kAuthKeyword = "AUTH";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetterOrDigit(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsKeywordCharacter(char c)
{
    return IsLetterOrDigit(c) || c == '-';
}

// One or more parameters of printable ASCII but the blank, one blank
// before each after the first: none ahead of the first, none after the
// last, never two in a row.
bool AreParameters(std::string_view text)
{
    bool afterBlank = true;  // the separator after the keyword
    for (const char c : text) {
        if (c == kParameterSeparator) {
            if (afterBlank) {
                return false;
            }
            afterBlank = true;
        } else if (c > kParameterSeparator && c <= '~') {
            afterBlank = false;
        } else {
            return false;
        }
    }
    return !afterBlank;
}

bool HasReplyCode(std::string_view line)
{
    return line.size() > kKeywordStart && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
           (line[kCodeLength] == '-' || line[kCodeLength] == ' ');
}

}  // namespace

std::optional<SMTPExtensionLine> SMTPExtensionLine::Read(std::string_view line)
{
    if (!HasReplyCode(line) || !IsLetterOrDigit(line[kKeywordStart])) {
        return std::nullopt;
    }
    size_t end = kKeywordStart + 1;
    while (end < line.size() && IsKeywordCharacter(line[end])) {
        ++end;
    }
    SMTPExtensionLine read;
    read.m_keyword = line.substr(kKeywordStart, end - kKeywordStart);
    read.m_head = line;
    if (end == line.size()) {
        return read;
    }
    const char separator = line[end];
    const bool oldAuth = separator == kOldAuthSeparator && CompareNoCase(read.m_keyword, kAuthKeyword) == 0;
    if (separator != kParameterSeparator && !oldAuth) {
        return std::nullopt;
    }
    read.m_head = line.substr(0, end + 1);
    read.m_parameters = line.substr(end + 1);
    if (!AreParameters(read.m_parameters)) {
        return std::nullopt;
    }
    return read;
}

bool SMTPExtensionLine::Is(std::string_view keyword) const
{
    return CompareNoCase(m_keyword, keyword) == 0;
}

std::vector<std::string_view> SMTPExtensionLine::Parameters() const
{
    std::vector<std::string_view> parameters;
    std::string_view rest = m_parameters;
    while (!rest.empty()) {
        const size_t blank = rest.find(kParameterSeparator);
        parameters.push_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return parameters;
}
