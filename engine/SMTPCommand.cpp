#include "engine/SMTPCommand.h"

#include "framework/StringUtils.h"

#include <array>
#include <utility>

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kAddressTrim = " \t\r\n";
constexpr std::string_view kDomainTrim = "@> \t";

struct VerbName {
    std::string_view name;
    SMTPVerb verb;
};

constexpr std::array<VerbName, 9> kVerbs = {{
    {"HELO", SMTPVerb::kHelo},
    {"EHLO", SMTPVerb::kEhlo},
    {"MAIL", SMTPVerb::kMail},
    {"RCPT", SMTPVerb::kRcpt},
    {"DATA", SMTPVerb::kData},
    {"BDAT", SMTPVerb::kBdat},
    {"RSET", SMTPVerb::kRset},
    {"QUIT", SMTPVerb::kQuit},
    {"AUTH", SMTPVerb::kAuth},
}};

std::string_view SkipBlanks(std::string_view text)
{
    const size_t start = text.find_first_not_of(kBlanks);
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view TrimSet(std::string_view text, std::string_view set)
{
    const size_t start = text.find_first_not_of(set);
    if (start == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(set);
    return text.substr(start, end - start + 1);
}

bool EqualsNoCase(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != upper[i]) {
            return false;
        }
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view upper)
{
    return text.size() >= upper.size() && EqualsNoCase(text.substr(0, upper.size()), upper);
}

SMTPVerb FindVerb(std::string_view word)
{
    for (const VerbName& entry : kVerbs) {
        if (EqualsNoCase(word, entry.name)) {
            return entry.verb;
        }
    }
    return SMTPVerb::kOther;
}

// "FROM:" or "TO:" with optional blanks before the colon and after it; the
// rest when the keyword and colon are there, else the text as it was.
std::string_view AfterKeyword(std::string_view text, std::string_view keyword)
{
    if (!StartsWithNoCase(text, keyword)) {
        return text;
    }
    const std::string_view afterKeyword = SkipBlanks(text.substr(keyword.size()));
    if (afterKeyword.empty() || afterKeyword.front() != ':') {
        return text;
    }
    return SkipBlanks(afterKeyword.substr(1));
}

}  // namespace

SMTPCommand SMTPCommand::Parse(std::string_view line)
{
    const std::string_view text = SkipBlanks(line);
    const size_t wordEnd = text.find_first_of(kBlanks);
    const std::string_view word = text.substr(0, wordEnd);
    const std::string_view rest =
        wordEnd == std::string_view::npos ? std::string_view() : SkipBlanks(text.substr(wordEnd));
    const SMTPVerb verb = FindVerb(word);
    switch (verb) {
    case SMTPVerb::kMail:
        return SMTPCommand(verb, std::string(AfterKeyword(rest, "FROM")));
    case SMTPVerb::kRcpt:
        return SMTPCommand(verb, std::string(AfterKeyword(rest, "TO")));
    default:
        return SMTPCommand(verb, std::string(rest));
    }
}

std::optional<std::string> SMTPCommand::ExtractAddress() const
{
    const size_t open = m_argument.find('<');
    const size_t close = m_argument.find('>');
    if (open == std::string::npos && close == std::string::npos) {
        if (m_argument.find('@') == std::string::npos) {
            return std::nullopt;
        }
        std::string_view address = TrimSet(m_argument, kAddressTrim);
        address = address.substr(0, address.find(' '));
        std::string bracketed;
        bracketed.reserve(address.size() + 2);
        bracketed += '<';
        bracketed += address;
        bracketed += '>';
        return bracketed;
    }
    if (open == std::string::npos) {
        return std::nullopt;
    }
    const size_t end = m_argument.find('>', open);
    return m_argument.substr(open, end == std::string::npos ? std::string::npos : end - open + 1);
}

std::optional<std::string> SMTPCommand::RecipientDomain() const
{
    const size_t at = m_argument.find('@');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::string_view domain(m_argument);
    domain.remove_prefix(at + 1);
    const size_t close = domain.find('>');
    if (close != std::string_view::npos) {
        domain = domain.substr(0, close + 2);
    }
    return ToLower(TrimSet(domain, kDomainTrim));
}
