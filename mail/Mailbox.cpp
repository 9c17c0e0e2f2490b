#include "mail/Mailbox.h"

#include "framework/StringUtils.h"

#include <algorithm>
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

}  // namespace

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
