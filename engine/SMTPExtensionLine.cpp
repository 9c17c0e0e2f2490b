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

// Printable ASCII: a parameter's bytes, or the blank between two.
bool IsParameterText(std::string_view text)
{
    for (const char c : text) {
        if (c < kParameterSeparator || c > '~') {
            return false;
        }
    }
    return true;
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
    if (!IsParameterText(read.m_parameters)) {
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
        const std::string_view parameter = rest.substr(0, blank);
        if (!parameter.empty()) {
            parameters.push_back(parameter);
        }
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return parameters;
}
