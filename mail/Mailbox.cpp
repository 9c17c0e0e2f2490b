#include "mail/Mailbox.h"

#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "mail/DomainName.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

constexpr std::string_view kAtomSpecials = "!#$%&'*+-/=?^_`{|}~";
constexpr std::string_view kBlanks = " \t";

bool IsAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAtomCharacter(char c)
{
    return IsAsciiLetterOrDigit(c) || kAtomSpecials.find(c) != std::string_view::npos ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool HasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Atoms joined by single dots, in ASCII.
bool IsDotAtom(std::string_view text, bool (*allowed)(char))
{
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [allowed](char c) { return c == '.' || allowed(c); });
}

bool IsLocalCharacter(char c)
{
    return static_cast<unsigned char>(c) < 0x80 && IsAtomCharacter(c);
}

bool IsHostCharacter(char c)
{
    return IsAsciiLetterOrDigit(c) || c == '-';
}

bool IsQuotedString(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return false;
    }
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;  // the escaped character, never the closing quote
            if (i + 1 >= text.size()) {
                return false;
            }
        } else if (text[i] == '"') {
            return false;
        }
    }
    return true;
}

// Words of atoms (a dot allowed, as in "J. Smith", but not first, and not
// dots alone: mail readers refuse both), or one quoted string.
bool IsDisplayName(std::string_view text)
{
    if (IsQuotedString(text)) {
        return true;
    }
    if (!text.empty() && (text.front() == '.' || text.find_first_not_of(". \t") == std::string_view::npos)) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return IsAtomCharacter(c) || c == '.' || kBlanks.find(c) != std::string_view::npos;
    });
}

// Reads a quoted string from text[i], which holds its opening quote, into
// content (its quoted pairs resolved); false when it is not closed.
bool ReadQuotedContent(std::string_view text, size_t& i, std::string& content)
{
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        content += text[i];
    }
    if (i == text.size()) {
        return false;
    }
    ++i;
    return true;
}

// The content of a local part written as words (atoms or quoted strings)
// joined by dots; none when it is not written so.
std::optional<std::string> LocalPartContent(std::string_view local)
{
    std::string content;
    size_t i = 0;
    for (;;) {
        if (i < local.size() && local[i] == '"') {
            if (!ReadQuotedContent(local, i, content)) {
                return std::nullopt;
            }
        } else {
            while (i < local.size() && local[i] != '.' && local[i] != '"') {
                content += local[i++];
            }
        }
        if (i == local.size()) {
            return content;
        }
        if (local[i] != '.') {
            return std::nullopt;
        }
        content += '.';
        ++i;
    }
}

// Bare (without angle brackets) and holding a quote.
std::string UnquotedBare(std::string_view address)
{
    const size_t at = address.rfind('@');
    const std::string_view local = address.substr(0, at);
    const std::optional<std::string> content = LocalPartContent(local);
    if (!content || !IsDotAtom(*content, IsAtomCharacter)) {
        return std::string(address);
    }
    return *content + std::string(address.substr(local.size()));
}

// Where the angle address that opens at text[open] closes: the ">" outside
// its quoted strings; npos when none does.
size_t AngleClose(std::string_view text, size_t open)
{
    bool quoted = false;
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (quoted && text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string Mailbox::Unquoted(std::string_view address)
{
    if (address.find('"') == std::string_view::npos) {
        return std::string(address);
    }
    const bool bracketed = address.size() >= 2 && address.front() == '<' && address.back() == '>';
    if (!bracketed) {
        return UnquotedBare(address);
    }
    return "<" + UnquotedBare(address.substr(1, address.size() - 2)) + ">";
}

std::string Mailbox::UnquotedAll(std::string_view text)
{
    if (text.find('"') == std::string_view::npos) {
        return std::string(text);
    }
    std::string result;
    size_t done = 0;
    for (const std::string_view address : Bracketed(text)) {
        const auto open = static_cast<size_t>(address.data() - text.data());
        result.append(text.substr(done, open - done));
        result += Unquoted(address);
        done = open + address.size();
    }
    result.append(text.substr(done));
    return result;
}

std::string Mailbox::ListForm(std::string_view address)
{
    return DomainName::OfListValue(Unquoted(Trim(address, "<> \n\r\t").ToString()));
}

std::vector<std::string_view> Mailbox::Bracketed(std::string_view text)
{
    std::vector<std::string_view> addresses;
    size_t done = 0;
    for (size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', done)) {
        const size_t close = AngleClose(text, open);
        if (close == std::string_view::npos) {
            break;
        }
        addresses.push_back(text.substr(open, close + 1 - open));
        done = close + 1;
    }
    return addresses;
}

bool Mailbox::IsAddress(std::string_view text)
{
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos) {
        return false;
    }
    return IsDotAtom(text.substr(0, at), IsLocalCharacter) && IsDotAtom(text.substr(at + 1), IsHostCharacter);
}

bool Mailbox::IsValid(std::string_view text)
{
    if (text.size() > kMaxLength || HasControlCharacter(text) || !IsUtf8(text)) {
        return false;
    }
    const std::string_view value = Trimmed(text);
    if (value.empty() || value.back() != '>') {
        return IsAddress(value);
    }
    const size_t open = value.rfind('<');
    if (open == std::string_view::npos) {
        return false;
    }
    return IsDisplayName(Trimmed(value.substr(0, open))) && IsAddress(value.substr(open + 1, value.size() - open - 2));
}
