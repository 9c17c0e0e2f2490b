#include "engine/SPFRecord.h"

#include "framework/StringUtils.h"
#include "framework/net/DNSSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>

namespace {

constexpr std::string_view kVersion = "v=spf1";
constexpr std::string_view kQualifiers = "+-?~";
constexpr std::string_view kMacroLetters = "slodiphcrtv";
constexpr std::string_view kMacroDelimiters = ".-+,/_=";
constexpr int kMaximumIP4Prefix = 32;
constexpr int kMaximumIP6Prefix = 128;

struct MechanismName {
    std::string_view name;
    SPFRecord::Kind kind;
};

constexpr std::array<MechanismName, 8> kMechanisms = {{
    {"all", SPFRecord::Kind::kAll},
    {"include", SPFRecord::Kind::kInclude},
    {"a", SPFRecord::Kind::kA},
    {"mx", SPFRecord::Kind::kMX},
    {"ptr", SPFRecord::Kind::kPtr},
    {"ip4", SPFRecord::Kind::kIP4},
    {"ip6", SPFRecord::Kind::kIP6},
    {"exists", SPFRecord::Kind::kExists},
}};

bool IsAlpha(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAlphaNumeric(char c)
{
    return IsAlpha(c) || IsDigit(c);
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t index = 0; index < a.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(a[index])) != std::tolower(static_cast<unsigned char>(b[index]))) {
            return false;
        }
    }
    return true;
}

// A modifier name: ALPHA *( ALPHA / DIGIT / "-" / "_" / "." ), or "".
std::string_view LeadingName(std::string_view text)
{
    if (text.empty() || !IsAlpha(text[0])) {
        return {};
    }
    size_t end = 1;
    while (end < text.size() && (IsAlphaNumeric(text[end]) || text[end] == '-' || text[end] == '_' || text[end] == '.')) {
        ++end;
    }
    return text.substr(0, end);
}

// A decimal without leading zeros up to maximum.
bool IsNumberUpTo(std::string_view digits, int maximum)
{
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
        return false;
    }
    int value = 0;
    for (const char c : digits) {
        if (!IsDigit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value <= maximum;
}

// Takes a "/" prefix length (or "//" one when doubled) off the end of text.
bool TakePrefixLength(std::string_view& text, bool doubled, int maximum)
{
    const size_t slash = text.rfind('/');
    if (slash == std::string_view::npos || !IsNumberUpTo(text.substr(slash + 1), maximum)) {
        return false;
    }
    if (doubled && (slash == 0 || text[slash - 1] != '/')) {
        return false;
    }
    text = text.substr(0, doubled ? slash - 1 : slash);
    return true;
}

// "%{" letter *DIGIT ["r"] *delimiter "}", "%%", "%_" or "%-" at position;
// its length, or 0.
size_t MacroExpandLength(std::string_view text, size_t position)
{
    if (position + 1 >= text.size()) {
        return 0;
    }
    const char next = text[position + 1];
    if (next == '%' || next == '_' || next == '-') {
        return 2;
    }
    size_t index = position + 2;
    if (next != '{' || index >= text.size() ||
        kMacroLetters.find(static_cast<char>(std::tolower(static_cast<unsigned char>(text[index])))) ==
            std::string_view::npos) {
        return 0;
    }
    ++index;
    while (index < text.size() && IsDigit(text[index])) {
        ++index;
    }
    if (index < text.size() && (text[index] == 'r' || text[index] == 'R')) {
        ++index;
    }
    while (index < text.size() && kMacroDelimiters.find(text[index]) != std::string_view::npos) {
        ++index;
    }
    return index < text.size() && text[index] == '}' ? index + 1 - position : 0;
}

// Macros and visible characters other than a bare "%". endsInMacro tells
// whether the text ends in a macro.
bool IsMacroString(std::string_view text, bool& endsInMacro)
{
    endsInMacro = false;
    for (size_t index = 0; index < text.size();) {
        if (text[index] != '%') {
            endsInMacro = false;
            ++index;
            continue;
        }
        const size_t length = MacroExpandLength(text, index);
        if (length == 0) {
            return false;
        }
        endsInMacro = true;
        index += length;
    }
    return true;
}

// A top label: alphanumerics holding a letter, or alphanumerics and
// hyphens that begin and end with an alphanumeric and hold a hyphen.
bool IsTopLabel(std::string_view label)
{
    if (label.empty() || !IsAlphaNumeric(label.front()) || !IsAlphaNumeric(label.back())) {
        return false;
    }
    bool hyphen = false;
    bool letter = false;
    for (const char c : label) {
        if (c == '-') {
            hyphen = true;
        } else if (IsAlpha(c)) {
            letter = true;
        } else if (!IsDigit(c)) {
            return false;
        }
    }
    return hyphen || letter;
}

// A domain argument: macro text that ends in a dot and a top label (and
// perhaps a final dot), or in a macro.
bool IsDomainSpec(std::string_view text)
{
    bool endsInMacro = false;
    if (!IsMacroString(text, endsInMacro)) {
        return false;
    }
    if (endsInMacro) {
        return true;
    }
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    const size_t dot = text.rfind('.');
    return dot != std::string_view::npos && IsTopLabel(text.substr(dot + 1));
}

// qnum "." qnum "." qnum "." qnum, each 0 to 255 without leading zeros.
bool IsIP4Network(std::string_view text)
{
    for (int part = 0; part < 4; ++part) {
        const size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || !IsNumberUpTo(text.substr(0, dot), 255)) {
            return false;
        }
        text = part < 3 ? text.substr(dot + 1) : std::string_view();
    }
    return true;
}

bool IsIP6Network(std::string_view text)
{
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// A colon and a domain argument; when optional, nothing at all will do.
bool IsDomainArgument(std::string_view arguments, bool optional)
{
    if (arguments.empty()) {
        return optional;
    }
    return arguments.front() == ':' && IsDomainSpec(arguments.substr(1));
}

// What may follow the name of a mechanism.
bool IsMechanismArguments(SPFRecord::Kind kind, std::string_view arguments)
{
    switch (kind) {
    case SPFRecord::Kind::kAll:
        return arguments.empty();
    case SPFRecord::Kind::kInclude:
    case SPFRecord::Kind::kExists:
        return IsDomainArgument(arguments, false);
    case SPFRecord::Kind::kPtr:
        return IsDomainArgument(arguments, true);
    case SPFRecord::Kind::kA:
    case SPFRecord::Kind::kMX:
        // An optional domain, then an optional IPv4 and IPv6 prefix length.
        TakePrefixLength(arguments, true, kMaximumIP6Prefix);
        TakePrefixLength(arguments, false, kMaximumIP4Prefix);
        return IsDomainArgument(arguments, true);
    case SPFRecord::Kind::kIP4:
        if (arguments.empty() || arguments.front() != ':') {
            return false;
        }
        arguments.remove_prefix(1);
        TakePrefixLength(arguments, false, kMaximumIP4Prefix);
        return IsIP4Network(arguments);
    case SPFRecord::Kind::kIP6:
        if (arguments.empty() || arguments.front() != ':') {
            return false;
        }
        arguments.remove_prefix(1);
        TakePrefixLength(arguments, false, kMaximumIP6Prefix);
        return IsIP6Network(arguments);
    default:
        return false;
    }
}

}  // namespace

SPFRecord::SPFRecord(std::string_view text)
{
    for (const char c : text) {
        if (c < ' ' || c > '~') {
            Fail("a byte outside the grammar in", text);
            return;
        }
    }
    if (!DNSSocket::IsSPFRecord(text)) {
        Fail("not an SPF record:", text);
        return;
    }
    std::string_view rest = text.substr(kVersion.size());
    while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        const std::string_view term = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        if (!term.empty() && !ParseTerm(term)) {
            m_terms.clear();
            return;
        }
    }
}

bool SPFRecord::Fail(const std::string& what, std::string_view term)
{
    m_error = what + " (" + PrintableAscii(term) + ")";
    return false;
}

bool SPFRecord::ParseTerm(std::string_view text)
{
    // A modifier's name is followed at once by "=", before any ":" or "/".
    const std::string_view name = LeadingName(text);
    if (!name.empty() && name.size() < text.size() && text[name.size()] == '=') {
        return ParseModifier(text, name);
    }
    return ParseDirective(text);
}

bool SPFRecord::ParseModifier(std::string_view text, std::string_view name)
{
    Term term;
    term.text = std::string(text);
    term.body = term.text;
    const std::string_view value = text.substr(name.size() + 1);
    if (SameName(name, "redirect") || SameName(name, "exp")) {
        term.kind = SameName(name, "redirect") ? Kind::kRedirect : Kind::kExplanation;
        for (const Term& earlier : m_terms) {
            if (earlier.kind == term.kind) {
                return Fail("a second " + std::string(name) + " modifier", text);
            }
        }
        if (!IsDomainSpec(value)) {
            return Fail("a modifier in a wrong form", text);
        }
    } else {
        bool endsInMacro = false;
        if (!IsMacroString(value, endsInMacro)) {
            return Fail("a modifier in a wrong form", text);
        }
    }
    m_terms.push_back(std::move(term));
    return true;
}

bool SPFRecord::ParseDirective(std::string_view text)
{
    Term term;
    term.text = std::string(text);
    std::string_view body = text;
    if (kQualifiers.find(body.front()) != std::string_view::npos) {
        term.qualifier = body.front();
        body.remove_prefix(1);
    }
    term.body = std::string(body);
    const size_t nameEnd = std::min(body.find_first_of(":/"), body.size());
    const std::string_view name = body.substr(0, nameEnd);
    for (const MechanismName& mechanism : kMechanisms) {
        if (!SameName(name, mechanism.name)) {
            continue;
        }
        if (!IsMechanismArguments(mechanism.kind, body.substr(nameEnd))) {
            return Fail("a mechanism in a wrong form", text);
        }
        term.kind = mechanism.kind;
            m_terms.push_back(std::move(term));
        return true;
    }
    return Fail("an unknown mechanism", text);
}
