#include "engine/SPFMacro.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

constexpr std::string_view kDelimiters = ".-+,/_=";
constexpr std::string_view kDefaultDelimiter = ".";
constexpr std::string_view kAddressKind = "in-addr";
constexpr std::string_view kEscapedBlank = "%20";
// More right-hand parts than a name may hold keep them all.
constexpr size_t kMaximumCountDigits = 3;

std::optional<std::string> Fail(std::string& error, std::string why)
{
    error = std::move(why);
    return std::nullopt;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// What a macro letter stands for; no value for a letter this check does not
// expand.
std::optional<std::string> LetterValue(char letter, const SPFMacro::Facts& facts, const std::string& domain,
                                       std::string& error)
{
    const size_t at = facts.sender.rfind('@');
    switch (letter) {
    case 's': return facts.sender;
    case 'l': return at == std::string::npos ? facts.sender : facts.sender.substr(0, at);
    case 'o': return at == std::string::npos ? std::string() : facts.sender.substr(at + 1);
    case 'd': return domain;
    case 'i': return facts.ip;
    case 'h': return facts.helo;
    case 'v': return std::string(kAddressKind);
    case 'p': return Fail(error, "%{p} asks for the client's validated host name, which is not looked up");
    case 'c':
    case 'r':
    case 't': return Fail(error, std::string("%{") + letter + "} belongs to an explanation only");
    default: return Fail(error, std::string("an unknown macro letter ") + letter);
    }
}

std::vector<std::string> Split(const std::string& value, std::string_view delimiters)
{
    std::vector<std::string> parts(1);
    for (const char c : value) {
        if (delimiters.find(c) != std::string_view::npos) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

std::string UrlEscaped(const std::string& value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            escaped.push_back(c);
        } else {
            escaped += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
        }
    }
    return escaped;
}

// One "%{...}" body: letter, count, "r", delimiters.
std::optional<std::string> ExpandBody(std::string_view body, const SPFMacro::Facts& facts, const std::string& domain,
                                      std::string& error)
{
    if (body.empty()) {
        return Fail(error, "an empty macro");
    }
    const char letter = body.front();
    const bool escape = std::isupper(static_cast<unsigned char>(letter)) != 0;
    std::optional<std::string> value =
        LetterValue(static_cast<char>(std::tolower(static_cast<unsigned char>(letter))), facts, domain, error);
    if (!value) {
        return std::nullopt;
    }
    size_t position = 1;
    while (position < body.size() && IsDigit(body[position])) {
        ++position;
    }
    const std::string_view digits = body.substr(1, position - 1);
    const bool reverse = position < body.size() && (body[position] == 'r' || body[position] == 'R');
    position += reverse ? 1 : 0;
    std::string_view delimiters = body.substr(position);
    if (delimiters.find_first_not_of(kDelimiters) != std::string_view::npos) {
        return Fail(error, "a macro in a wrong form");
    }
    if (delimiters.empty()) {
        delimiters = kDefaultDelimiter;
    }
    std::vector<std::string> parts = Split(*value, delimiters);
    if (reverse) {
        std::reverse(parts.begin(), parts.end());
    }
    if (!digits.empty() && digits.size() <= kMaximumCountDigits) {
        const size_t count = std::stoul(std::string(digits));
        if (count == 0) {
            return Fail(error, "a macro that keeps 0 parts");
        }
        if (count < parts.size()) {
            parts.erase(parts.begin(), parts.end() - static_cast<std::ptrdiff_t>(count));
        }
    }
    std::string joined;
    for (size_t index = 0; index < parts.size(); ++index) {
        joined += index == 0 ? parts[index] : "." + parts[index];
    }
    return escape ? UrlEscaped(joined) : joined;
}

// Labels go from the left until the name fits.
std::string CutToFit(std::string name)
{
    while (name.size() > SPFMacro::kMaximumName) {
        const size_t dot = name.find('.');
        if (dot == std::string::npos) {
            break;
        }
        name.erase(0, dot + 1);
    }
    return name;
}

}  // namespace

std::optional<std::string> SPFMacro::Expand(std::string_view text, const Facts& facts, const std::string& domain,
                                             std::string& error)
{
    std::string expanded;
    for (size_t index = 0; index < text.size();) {
        if (text[index] != '%') {
            expanded.push_back(text[index++]);
            continue;
        }
        const char next = index + 1 < text.size() ? text[index + 1] : '\0';
        if (next == '%' || next == '_' || next == '-') {
            expanded += next == '%' ? "%" : next == '_' ? " " : std::string(kEscapedBlank);
            index += 2;
            continue;
        }
        const size_t close = text.find('}', index);
        if (next != '{' || close == std::string_view::npos) {
            return Fail(error, "a \"%\" that begins no macro");
        }
        const std::optional<std::string> value = ExpandBody(text.substr(index + 2, close - index - 2), facts, domain, error);
        if (!value) {
            return std::nullopt;
        }
        expanded += *value;
        index = close + 1;
    }
    return CutToFit(std::move(expanded));
}
