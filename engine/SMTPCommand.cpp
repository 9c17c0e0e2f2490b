#include "engine/SMTPCommand.h"

#include "framework/StringUtils.h"

#include <array>
#include <utility>

namespace {

// The blank and every byte from 0x09 to 0x0D part words, as they may at
// the MTA.
constexpr std::string_view kSeparators = " \t\n\v\f\r";
constexpr std::string_view kAddressTrim = " \t\r\n";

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

std::string_view TrimSet(std::string_view text, std::string_view set)
{
    const size_t start = text.find_first_not_of(set);
    if (start == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(set);
    return text.substr(start, end - start + 1);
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

// Reads one recipient address at the front of text and moves past it. Empty
// when the form is one the relay check must not let through.
class RecipientReader {
public:
    explicit RecipientReader(std::string_view text) : m_text(text) {}

    // The domain of the one address the text holds, or "".
    std::string Domain()
    {
        const bool bracketed = Take('<');
        if (bracketed && Peek() == '@') {
            return {};  // a source route
        }
        if (!ReadLocalPart() || !Take('@')) {
            return {};
        }
        const std::string_view domain = ReadDomain();
        if (domain.empty() || (bracketed && !Take('>'))) {
            return {};
        }
        if (!OnlyParametersFollow()) {
            return {};
        }
        return ToLower(domain);
    }

private:
    char Peek() const { return m_position < m_text.size() ? m_text[m_position] : '\0'; }
    bool AtEnd() const { return m_position >= m_text.size(); }

    bool Take(char c)
    {
        if (Peek() != c || AtEnd()) {
            return false;
        }
        ++m_position;
        return true;
    }

    // A quoted string or a run of atom characters; "%", "!" and "@" route
    // mail on at some MTAs, so a local part holding one fails.
    bool ReadLocalPart()
    {
        if (Take('"')) {
            while (!AtEnd() && Peek() != '"') {
                if (Peek() == '\\') {
                    ++m_position;
                }
                if (AtEnd() || IsRouting(Peek())) {
                    return false;
                }
                ++m_position;
            }
            return Take('"');
        }
        const size_t start = m_position;
        while (!AtEnd() && IsAtomCharacter(Peek())) {
            ++m_position;
        }
        return m_position > start;
    }

    std::string_view ReadDomain()
    {
        const size_t start = m_position;
        if (Take('[')) {
            while (!AtEnd() && Peek() != ']' && IsPrintableAscii(Peek()) && Peek() != '[') {
                ++m_position;
            }
            return Take(']') ? m_text.substr(start, m_position - start) : std::string_view();
        }
        while (!AtEnd() && (IsAlphaNumeric(Peek()) || Peek() == '-' || Peek() == '.')) {
            ++m_position;
        }
        return m_text.substr(start, m_position - start);
    }

    // Nothing, or separators and "keyword[=value]" parameters; no second
    // address or any bracket.
    bool OnlyParametersFollow()
    {
        const std::string_view rest = m_text.substr(m_position);
        if (rest.empty()) {
            return true;
        }
        if (kSeparators.find(rest.front()) == std::string_view::npos) {
            return false;
        }
        std::string_view parameters = SkipSeparators(rest);
        while (!parameters.empty()) {
            const size_t end = parameters.find_first_of(kSeparators);
            if (!IsParameter(parameters.substr(0, end))) {
                return false;
            }
            parameters = end == std::string_view::npos ? std::string_view() : SkipSeparators(parameters.substr(end));
        }
        return true;
    }

    static bool IsParameter(std::string_view word)
    {
        if (word.empty() || !IsAlphaNumeric(word.front())) {
            return false;
        }
        const size_t equals = word.find('=');
        for (const char c : word.substr(0, equals)) {
            if (!IsAlphaNumeric(c) && c != '-') {
                return false;
            }
        }
        if (equals == std::string_view::npos) {
            return true;
        }
        for (const char c : word.substr(equals + 1)) {
            if (!IsPrintableAscii(c) || c == '=' || c == '<' || c == '>') {
                return false;
            }
        }
        return true;
    }

    static bool IsRouting(char c) { return c == '%' || c == '!' || c == '@'; }

    static bool IsAtomCharacter(char c)
    {
        if (IsAlphaNumeric(c)) {
            return true;
        }
        // RFC 5321 atext and the dots of a dot-string, without the routing
        // characters.
        constexpr std::string_view kSpecials = "#$&'*+-/=?^_`{|}~.";
        return kSpecials.find(c) != std::string_view::npos;
    }

    std::string_view m_text;
    size_t m_position = 0;
};

}  // namespace

SMTPCommand SMTPCommand::Parse(std::string_view line)
{
    const std::string_view text = SkipSeparators(line);
    const size_t wordEnd = text.find_first_of(kSeparators);
    const std::string_view word = text.substr(0, wordEnd);
    const std::string_view rest =
        wordEnd == std::string_view::npos ? std::string_view() : SkipSeparators(text.substr(wordEnd));
    if (line.find('\0') != std::string_view::npos || IsUnreadableWord(word)) {
        return SMTPCommand(SMTPVerb::kUnreadable, std::string(rest));
    }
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

bool SMTPCommand::HasMailbox() const
{
    std::string_view mailbox = m_argument;
    const size_t open = mailbox.find('<');
    if (open != std::string_view::npos) {
        mailbox = mailbox.substr(open + 1);
        mailbox = mailbox.substr(0, mailbox.find('>'));
    } else {
        mailbox = SkipSeparators(mailbox);
        mailbox = mailbox.substr(0, mailbox.find_first_of(kSeparators));
    }
    return !TrimSet(mailbox, kSeparators).empty();
}

std::optional<std::string> SMTPCommand::RecipientDomain() const
{
    if (m_argument.find('@') == std::string::npos) {
        return std::nullopt;
    }
    return RecipientReader(m_argument).Domain();
}
