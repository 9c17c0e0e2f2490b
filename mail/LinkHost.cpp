#include "mail/LinkHost.h"

#include "framework/Utf8.h"
#include "mail/AsciiCase.h"
#include "mail/PercentEncoding.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view kWebPrefix = "www.";
constexpr std::string_view kAuthorityEnds = "/\\?#<>\"`{}|^";
// The ideographic, full-width and half-width full stops, which UTS #46
// reads as the dot between labels.
constexpr std::array<std::string_view, 3> kFullStops = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
constexpr std::array<char32_t, 3> kFullStopCodes = {0x3002, 0xFF0E, 0xFF61};

bool IsSlash(char c)
{
    return c == '/' || c == '\\';
}

// Whether "http" or "https" (any case) ends just before the colon.
bool EndsWithWebScheme(std::string_view text, size_t colon)
{
    return (colon >= 4 && EqualsNoCase(text.substr(colon - 4, 4), "http")) ||
           (colon >= 5 && EqualsNoCase(text.substr(colon - 5, 5), "https"));
}

// ASCII that ends an authority: what ends its path or query, a blank, a
// control, and what RFC 3986 lets no link hold (so text around a link,
// such as an attribute's quotes or angle brackets, is no part of it).
bool EndsAuthority(unsigned char c)
{
    if (c <= 0x20 || c == 0x7F) {
        return true;
    }
    return kAuthorityEnds.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsBlankOrControl(char32_t code)
{
    const int8_t type = u_charType(static_cast<UChar32>(code));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           type == U_CONTROL_CHAR;
}

// The end of the authority that starts at start.
size_t AuthorityEnd(std::string_view text, size_t start)
{
    size_t at = start;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (EndsAuthority(byte)) {
                return at;
            }
            ++at;
            continue;
        }
        const std::optional<Utf8::Character> character = Utf8::Read(text, at);
        if (!character || IsBlankOrControl(character->code)) {
            return at;
        }
        at += character->length;
    }
    return at;
}

bool IsAsciiHostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '%';
}

// A character a host name may hold before UTS #46 maps it: a letter, a
// mark, a digit, a format character (a soft hyphen, a joiner) or a full
// stop. Punctuation such as a closing quote or a dash ends the host.
bool IsHostCharacter(char32_t code)
{
    for (const char32_t stop : kFullStopCodes) {
        if (code == stop) {
            return true;
        }
    }
    const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(code));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_CF_MASK)) != 0;
}

// The end of the host that starts at start.
size_t HostEnd(std::string_view text, size_t start)
{
    size_t at = start;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            if (!IsAsciiHostByte(text[at])) {
                return at;
            }
            ++at;
            continue;
        }
        const std::optional<Utf8::Character> character = Utf8::Read(text, at);
        if (!character || !IsHostCharacter(character->code)) {
            return at;
        }
        at += character->length;
    }
    return at;
}

// The length of the separator between labels that ends at end, 0 when
// none does.
size_t SeparatorBefore(std::string_view host, size_t end)
{
    if (end >= 1 && host[end - 1] == '.') {
        return 1;
    }
    for (const std::string_view stop : kFullStops) {
        if (end >= stop.size() && host.substr(end - stop.size(), stop.size()) == stop) {
            return stop.size();
        }
    }
    return 0;
}

bool IsLabelByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<std::string> ValidLabel(std::string label)
{
    if (label.empty() || label.size() > LinkHost::kMaximumLabelLength) {
        return std::nullopt;
    }
    for (char& c : label) {
        c = FoldAscii(c);
        if (!IsLabelByte(c)) {
            return std::nullopt;
        }
    }
    return label;
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Browsers' processing: a sharp s or a final sigma is kept, not mapped.
const UIDNA* Uts46()
{
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaCloser> opened(uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
        return U_SUCCESS(status) ? std::move(opened) : nullptr;
    }();
    return idna.get();
}

// The label as DNS is asked it: ASCII in lower case, any other label as
// its A-label. Nothing for a label no name may hold. Only the result
// counts: a label that UTS #46 flags (a hyphen where the convention
// forbids it, a mix of directions) is still asked when it maps to one.
std::optional<std::string> AsciiLabel(std::string_view label)
{
    if (Utf8::IsAscii(label)) {
        return label.size() > LinkHost::kMaximumLabelLength ? std::nullopt : ValidLabel(std::string(label));
    }
    const UIDNA* idna = Uts46();
    if (idna == nullptr || label.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return std::nullopt;
    }
    std::array<char, LinkHost::kMaximumLabelLength + 1> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_labelToASCII_UTF8(idna, label.data(), static_cast<int32_t>(label.size()),
                                                   buffer.data(), static_cast<int32_t>(buffer.size()), &info, &status);
    if (U_FAILURE(status) || length <= 0 || static_cast<size_t>(length) > LinkHost::kMaximumLabelLength) {
        return std::nullopt;
    }
    return ValidLabel(std::string(buffer.data(), static_cast<size_t>(length)));
}

// The trailing labels of a host that are valid and fit in a name, walked
// from the end, so a long host costs only the labels that are kept.
std::string AskableName(std::string_view host)
{
    size_t end = host.size();
    for (size_t separator = SeparatorBefore(host, end); separator > 0; separator = SeparatorBefore(host, end)) {
        end -= separator;  // the root's dot
    }
    std::vector<std::string> labels;  // last first
    size_t length = 0;
    while (end > 0) {
        size_t start = end;
        while (start > 0 && SeparatorBefore(host, start) == 0) {
            --start;
        }
        std::optional<std::string> label = AsciiLabel(host.substr(start, end - start));
        const size_t grown = length + (labels.empty() ? 0 : 1) + (label ? label->size() : 0);
        if (!label || grown > LinkHost::kMaximumNameLength) {
            break;
        }
        length = grown;
        labels.push_back(std::move(*label));
        if (start == 0) {
            break;
        }
        end = start - SeparatorBefore(host, start);
    }
    std::string name;
    name.reserve(length);
    for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
        if (!name.empty()) {
            name += '.';
        }
        name += *label;
    }
    return name;
}

}  // namespace

std::string LinkHost::Read(std::string_view authority)
{
    const size_t at = authority.rfind('@');
    const std::string_view rest = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return AskableName(PercentEncoding::Decode(rest.substr(0, HostEnd(rest, 0))));
}

std::string LinkHost::Longest(std::string_view text)
{
    std::string longest;
    size_t from = 0;
    for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', from)) {
        from = colon + 1;
        if (!EndsWithWebScheme(text, colon)) {
            continue;
        }
        size_t start = colon + 1;
        while (start < text.size() && IsSlash(text[start])) {
            ++start;
        }
        if (start == colon + 1) {
            continue;
        }
        const size_t end = AuthorityEnd(text, start);
        from = end;
        std::string name = Read(text.substr(start, end - start));
        if (name.starts_with(kWebPrefix)) {
            name.erase(0, kWebPrefix.size());
        }
        if (name.size() > longest.size() && name.find('.') != std::string::npos) {
            longest = std::move(name);
        }
    }
    return longest;
}
