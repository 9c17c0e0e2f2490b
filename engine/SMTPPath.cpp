#include "engine/SMTPPath.h"

#include "framework/StringUtils.h"
#include "mail/DomainName.h"

#include <utility>

namespace {

// The bytes that part the words of a command line, as in SMTPCommand.
constexpr std::string_view kSeparators = " \t\n\v\f\r";
constexpr std::string_view kPostmaster = "postmaster";

bool IsAlphaNumeric(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A byte of an internationalised address (UTF-8 beyond ASCII).
bool IsEightBit(unsigned char c)
{
    return c >= 0x80;
}

bool IsSeparator(char c)
{
    return kSeparators.find(c) != std::string_view::npos;
}

// atext, the dots of a dot-string, and 8-bit bytes.
bool IsDotStringByte(unsigned char c)
{
    constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~.";
    return IsAlphaNumeric(c) || IsEightBit(c) || kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsDomainByte(unsigned char c)
{
    return IsAlphaNumeric(c) || IsEightBit(c) || c == '-' || c == '.' || c == '_';
}

// Printable ASCII but the brackets and the backslash.
bool IsLiteralByte(unsigned char c)
{
    return c > ' ' && c < 0x7f && c != '[' && c != ']' && c != '\\';
}

// Printable ASCII and the blank: what a quoted string may hold or escape.
bool IsQuotedByte(unsigned char c)
{
    return (c >= ' ' && c < 0x7f) || IsEightBit(c);
}

bool IsParameterValueByte(unsigned char c)
{
    return (c > ' ' && c < 0x7f && c != '=') || IsEightBit(c);
}

// keyword ["=" value], as RFC 5321 esmtp-param.
bool IsParameter(std::string_view word)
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
    const std::string_view value = word.substr(equals + 1);
    if (value.empty()) {
        return false;
    }
    for (const char c : value) {
        if (!IsParameterValueByte(c)) {
            return false;
        }
    }
    return true;
}

// Walks the argument once, front to back.
class PathReader {
public:
    explicit PathReader(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_position >= m_text.size(); }
    unsigned char Peek() const { return AtEnd() ? '\0' : static_cast<unsigned char>(m_text[m_position]); }
    size_t Position() const { return m_position; }
    std::string_view Since(size_t start) const { return m_text.substr(start, m_position - start); }
    std::string_view Rest() const { return m_text.substr(m_position); }

    bool Take(char c)
    {
        if (AtEnd() || m_text[m_position] != c) {
            return false;
        }
        ++m_position;
        return true;
    }

    // "@" domain *("," "@" domain) ":"
    bool SkipSourceRoute()
    {
        do {
            if (!Take('@') || !DomainName::Comparison(ReadDomain())) {
                return false;
            }
        } while (Take(','));
        return Take(':');
    }

    // A quoted string or a dot-string; "" when neither is there.
    std::string_view ReadLocalPart()
    {
        const size_t start = m_position;
        if (Take('"')) {
            return SkipQuotedRest() ? Since(start) : std::string_view();
        }
        while (!AtEnd() && IsDotStringByte(Peek())) {
            ++m_position;
        }
        return Since(start);
    }

    // A name or an address literal; "" when neither is there.
    std::string_view ReadDomain()
    {
        const size_t start = m_position;
        if (Take('[')) {
            while (!AtEnd() && IsLiteralByte(Peek())) {
                ++m_position;
            }
            return Take(']') && m_position - start > 2 ? Since(start) : std::string_view();
        }
        while (!AtEnd() && IsDomainByte(Peek())) {
            ++m_position;
        }
        return Since(start);
    }

private:
    // After the opening quote: up to and past the closing one.
    bool SkipQuotedRest()
    {
        while (!AtEnd()) {
            const unsigned char c = Peek();
            ++m_position;
            if (c == '"') {
                return true;
            }
            if (!IsQuotedByte(c)) {
                return false;
            }
            if (c == '\\') {
                if (AtEnd() || !IsQuotedByte(Peek())) {
                    return false;
                }
                ++m_position;
            }
        }
        return false;
    }

    std::string_view m_text;
    size_t m_position = 0;
};

// Nothing, or separators and parameters; the parameters when so.
std::optional<std::string_view> ReadParameters(std::string_view rest)
{
    if (rest.empty()) {
        return rest;
    }
    if (!IsSeparator(rest.front())) {
        return std::nullopt;
    }
    const size_t start = rest.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) {
        return std::string_view();
    }
    const std::string_view parameters = rest.substr(start);
    std::string_view words = parameters;
    while (!words.empty()) {
        const size_t end = words.find_first_of(kSeparators);
        if (!IsParameter(words.substr(0, end))) {
            return std::nullopt;
        }
        const size_t next = words.find_first_not_of(kSeparators, end);
        words = next == std::string_view::npos ? std::string_view() : words.substr(next);
    }
    return parameters.substr(0, parameters.find_last_not_of(kSeparators) + 1);
}

// A name as written, its case kept, without the trailing dot of a name
// written absolute; an address literal as written.
std::string_view WithoutAbsoluteDot(std::string_view domain)
{
    if (!domain.empty() && domain.front() != '[' && domain.back() == '.') {
        domain.remove_suffix(1);
    }
    return domain;
}

}  // namespace

std::optional<SMTPPath> SMTPPath::Read(std::string_view argument)
{
    PathReader reader(argument);
    SMTPPath path;
    const bool bracketed = reader.Take('<');
    if (bracketed && reader.Take('>')) {
        path.m_null = true;
    } else {
        if (bracketed && reader.Peek() == '@') {
            if (!reader.SkipSourceRoute()) {
                return std::nullopt;
            }
            path.m_sourceRoute = true;
        }
        const std::string_view localPart = reader.ReadLocalPart();
        if (localPart.empty()) {
            return std::nullopt;
        }
        path.m_localPart = localPart;
        if (reader.Take('@')) {
            const std::string_view written = reader.ReadDomain();
            std::optional<std::string> domain = DomainName::Comparison(written);
            if (!domain) {
                return std::nullopt;
            }
            path.m_domain = std::move(*domain);
            path.m_writtenDomain = WithoutAbsoluteDot(written);
        } else if (path.m_sourceRoute) {
            return std::nullopt;  // a route leads to a mailbox with a domain
        }
        if (bracketed && !reader.Take('>')) {
            return std::nullopt;
        }
    }
    const std::optional<std::string_view> parameters = ReadParameters(reader.Rest());
    if (!parameters) {
        return std::nullopt;
    }
    path.m_parameters = *parameters;
    return path;
}

std::string SMTPPath::Bracketed() const
{
    std::string text;
    text.reserve(m_localPart.size() + m_writtenDomain.size() + 3);
    text += '<';
    text += m_localPart;
    if (!m_writtenDomain.empty()) {
        text += '@';
        text += m_writtenDomain;
    }
    text += '>';
    return text;
}

bool SMTPPath::IsPostmaster() const
{
    return !m_null && !m_sourceRoute && m_domain.empty() && CompareNoCase(m_localPart, kPostmaster) == 0;
}
