#include "engine/SMTPCommand.h"

#include "framework/StringUtils.h"

#include <array>
#include <utility>

namespace {

// The blank and every byte from 0x09 to 0x0D part words, as they may at
// the MTA.
constexpr std::string_view kSeparators = " \t\n\v\f\r";

struct VerbName {
    std::string_view name;
    SMTPVerb verb;
};

constexpr std::array<VerbName, 12> kVerbs = {{
    {"HELO", SMTPVerb::kHelo},
    {"EHLO", SMTPVerb::kEhlo},
    {"MAIL", SMTPVerb::kMail},
    {"RCPT", SMTPVerb::kRcpt},
    {"DATA", SMTPVerb::kData},
    {"BDAT", SMTPVerb::kBdat},
    {"RSET", SMTPVerb::kRset},
    {"QUIT", SMTPVerb::kQuit},
    {"AUTH", SMTPVerb::kAuth},
    {"STARTTLS", SMTPVerb::kStartTls},
    {"XCLIENT", SMTPVerb::kXclient},
    {"XFORWARD", SMTPVerb::kXforward},
}};

std::string_view SkipSeparators(std::string_view text)
{
    const size_t start = text.find_first_not_of(kSeparators);
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsNoCase(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (Upper(text[i]) != upper[i]) {
            return false;
        }
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view upper)
{
    return text.size() >= upper.size() && EqualsNoCase(text.substr(0, upper.size()), upper);
}

bool IsAlphaNumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsPrintableAscii(char c)
{
    return c > ' ' && c < 0x7f;
}

// A word an MTA might read as a known verb although it is not one of ours
// exactly: a byte outside printable ASCII, or a verb glued to punctuation.
bool IsUnreadableWord(std::string_view word)
{
    for (const char c : word) {
        if (!IsPrintableAscii(c)) {
            return true;
        }
    }
    for (const auto& entry : kVerbs) {
        if (word.size() > entry.name.size() && StartsWithNoCase(word, entry.name) &&
            !IsAlphaNumeric(word[entry.name.size()])) {
            return true;
        }
    }
    return false;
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

// "FROM:" or "TO:" with optional separators before the colon and after it;
// the rest when the keyword and colon are there, else the text as it was.
std::string_view AfterKeyword(std::string_view text, std::string_view keyword)
{
    if (!StartsWithNoCase(text, keyword)) {
        return text;
    }
    const std::string_view afterKeyword = SkipSeparators(text.substr(keyword.size()));
    if (afterKeyword.empty() || afterKeyword.front() != ':') {
        return text;
    }
    return SkipSeparators(afterKeyword.substr(1));
}

// Characters that route mail on at some MTAs: a local part holding one may
// reach another domain than its own.
bool HasRoutingCharacter(std::string_view localPart)
{
    return localPart.find_first_of("%!@") != std::string_view::npos;
}

bool HasAngleBracket(std::string_view text)
{
    return text.find_first_of("<>") != std::string_view::npos;
}

}  // namespace

SMTPCommand SMTPCommand::Parse(std::string_view line)
{
    const std::string_view text = SkipSeparators(line);
    const size_t wordEnd = text.find_first_of(kSeparators);
    const std::string_view word = text.substr(0, wordEnd);
    const std::string_view rest =
        wordEnd == std::string_view::npos ? std::string_view() : SkipSeparators(text.substr(wordEnd));
    if (line.find('\0') != std::string_view::npos || IsUnreadableWord(word)) {
        return SMTPCommand(SMTPVerb::kUnreadable, word, std::string(rest));
    }
    const SMTPVerb verb = FindVerb(word);
    switch (verb) {
    case SMTPVerb::kMail:
        return SMTPCommand(verb, word, std::string(AfterKeyword(rest, "FROM")));
    case SMTPVerb::kRcpt:
        return SMTPCommand(verb, word, std::string(AfterKeyword(rest, "TO")));
    default:
        return SMTPCommand(verb, word, std::string(rest));
    }
}

SMTPCommand::SMTPCommand(SMTPVerb verb, std::string_view word, std::string argument)
    : m_verb(verb), m_word(word), m_argument(std::move(argument))
{
    if (verb == SMTPVerb::kMail || verb == SMTPVerb::kRcpt) {
        m_path = SMTPPath::Read(m_argument);
    }
}

std::optional<std::string> SMTPCommand::ExtractAddress() const
{
    if (!m_path) {
        return std::nullopt;
    }
    return m_path->Bracketed();
}

std::optional<std::string> SMTPCommand::RecipientDomain() const
{
    if (!m_path || m_path->GetDomain().empty()) {
        return std::nullopt;
    }
    // A second address hidden in a parameter is no business of a recipient.
    if (m_path->HasSourceRoute() || HasRoutingCharacter(m_path->GetLocalPart()) || ParametersHoldAddress()) {
        return std::string();
    }
    return ToLower(m_path->GetDomain());
}

bool SMTPCommand::ParametersHoldAddress() const
{
    return m_path && HasAngleBracket(m_path->GetParameters());
}
