#include "mail/FilterText.h"

#include "framework/StringUtils.h"
#include "mail/AsciiCase.h"
#include "mail/CharsetConversion.h"
#include "mail/EncodedWords.h"
#include "mail/HtmlEntities.h"
#include "mail/MimeEntity.h"
#include "mail/MimeFieldValue.h"
#include "mail/parser/TransferEncoding.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;
// Longer digit runs are no character; reading stops there.
constexpr size_t kMostDecimalDigits = 7;
constexpr size_t kMostHexDigits = 6;
// "thetasym", the longest name of the table.
constexpr size_t kLongestName = 8;

bool IsSurrogate(char32_t code)
{
    return code >= kHighSurrogateFirst && code <= kLowSurrogateLast;
}

bool IsHighSurrogate(char32_t code)
{
    return code >= kHighSurrogateFirst && code < kLowSurrogateFirst;
}

bool IsLowSurrogate(char32_t code)
{
    return code >= kLowSurrogateFirst && code <= kLowSurrogateLast;
}

bool IsAsciiAlphanumeric(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (!hex) {
        return -1;
    }
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

struct Reference {
    char32_t code;
    size_t end;  // just past its ';'
};

// "&#NNN;" or "&#xHH;" at position (which holds '&'): its value, surrogates
// and values past the last code point included, or nullopt.
std::optional<Reference> ReadNumeric(std::string_view text, size_t position)
{
    size_t cursor = position + 1;
    if (cursor >= text.size() || text[cursor] != '#') {
        return std::nullopt;
    }
    ++cursor;
    const bool hex = cursor < text.size() && (text[cursor] == 'x' || text[cursor] == 'X');
    cursor += hex ? 1 : 0;
    const size_t most = hex ? kMostHexDigits : kMostDecimalDigits;
    const size_t digitsStart = cursor;
    char32_t value = 0;
    while (cursor < text.size() && cursor - digitsStart < most) {
        const int digit = DigitValue(text[cursor], hex);
        if (digit < 0) {
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        ++cursor;
    }
    if (cursor == digitsStart || cursor >= text.size() || text[cursor] != ';') {
        return std::nullopt;
    }
    return Reference{value, cursor + 1};
}

// "&name;" at position: the character of a name of the entity table.
std::optional<Reference> ReadNamed(std::string_view text, size_t position)
{
    std::u16string entity(1, u'&');
    size_t cursor = position + 1;
    while (cursor < text.size() && entity.size() <= kLongestName && IsAsciiAlphanumeric(text[cursor])) {
        entity.push_back(static_cast<char16_t>(text[cursor]));
        ++cursor;
    }
    if (entity.size() == 1 || cursor >= text.size() || text[cursor] != ';') {
        return std::nullopt;
    }
    entity.push_back(u';');
    size_t read = 0;
    const char16_t code = DecodeHtmlEntity(entity, read);
    if (code == 0 || read != entity.size()) {
        return std::nullopt;
    }
    return Reference{code, cursor + 1};
}

// The character a reference at position stands for; a numeric reference to
// a high surrogate takes a following one to a low surrogate with it.
std::optional<Reference> ReadReference(std::string_view text, size_t position)
{
    std::optional<Reference> numeric = ReadNumeric(text, position);
    if (!numeric) {
        return ReadNamed(text, position);
    }
    if (IsHighSurrogate(numeric->code)) {
        const std::optional<Reference> low = ReadNumeric(text, numeric->end);
        if (!low || !IsLowSurrogate(low->code)) {
            return std::nullopt;
        }
        const char32_t joined =
            0x10000 + ((numeric->code - kHighSurrogateFirst) << 10) + (low->code - kLowSurrogateFirst);
        return Reference{joined, low->end};
    }
    if (numeric->code == 0 || numeric->code > kLastCodePoint || IsSurrogate(numeric->code)) {
        return std::nullopt;
    }
    return numeric;
}

// Every reference replaced by its character; escape says whether ASCII
// punctuation so read gets a backslash before it.
std::string DecodeReferences(std::string_view text, bool escape)
{
    std::string out;
    out.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const size_t amp = text.find('&', position);
        if (amp == std::string_view::npos) {
            out.append(text.substr(position));
            break;
        }
        out.append(text.substr(position, amp - position));
        const std::optional<Reference> reference = ReadReference(text, amp);
        if (!reference) {
            out.push_back('&');
            position = amp + 1;
            continue;
        }
        if (escape && reference->code < 0x80 && !IsAsciiAlphanumeric(reference->code)) {
            out.push_back('\\');
        }
        AppendUtf8(out, reference->code);
        position = reference->end;
    }
    return out;
}

struct Utf8Lead {
    size_t length;
    char32_t least;  // the least code point of that length: shorter is overlong
    char32_t bits;
};

std::optional<Utf8Lead> LeadOf(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        return Utf8Lead{2, 0x80, lead & 0x1Fu};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return Utf8Lead{3, 0x800, lead & 0x0Fu};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return Utf8Lead{4, 0x10000, lead & 0x07u};
    }
    return std::nullopt;
}

// The length of the well-formed UTF-8 character at position, 0 for a byte
// that starts none.
size_t Utf8Length(std::string_view text, size_t position)
{
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
        return 1;
    }
    const std::optional<Utf8Lead> lead = LeadOf(byte);
    if (!lead || position + lead->length > text.size()) {
        return 0;
    }
    char32_t code = lead->bits;
    for (size_t i = 1; i < lead->length; ++i) {
        const auto next = static_cast<unsigned char>(text[position + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    return code < lead->least || code > kLastCodePoint || IsSurrogate(code) ? 0 : lead->length;
}

// The end of the run of well-formed UTF-8 that starts at position.
size_t WellFormedEnd(std::string_view text, size_t position)
{
    while (position < text.size()) {
        const size_t length = Utf8Length(text, position);
        if (length == 0) {
            break;
        }
        position += length;
    }
    return position;
}

// Bytes below this are ASCII, the leads of U+0080 to U+00FF and the bytes
// that continue a character: a run of those holds no character that NFC
// changes or joins.
constexpr unsigned char kFirstNfcLead = 0xC4;

// A well-formed run in NFC.
void AppendComposed(std::string& out, std::string_view run)
{
    const bool stable =
        std::all_of(run.begin(), run.end(), [](char c) { return static_cast<unsigned char>(c) < kFirstNfcLead; });
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = stable ? nullptr : icu::Normalizer2::getNFCInstance(status);
    const icu::StringPiece piece(run.data(), static_cast<int32_t>(run.size()));
    if (nfc == nullptr || U_FAILURE(status) || nfc->isNormalizedUTF8(piece, status) || U_FAILURE(status)) {
        out.append(run);
        return;
    }
    const size_t start = out.size();
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) {
        out.resize(start);
        out.append(run);
    }
}

// NFC over each run of well-formed UTF-8; other bytes are kept between them.
std::string Composed(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        size_t end = WellFormedEnd(text, position);
        AppendComposed(out, text.substr(position, end - position));
        if (end < text.size()) {
            out.push_back(text[end]);  // a byte of no well-formed character
            ++end;
        }
        position = end;
    }
    return out;
}

bool IsPlainAscii(std::string_view text)
{
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '&' || static_cast<unsigned char>(c) >= 0x80; });
}

std::string Normal(std::string text, bool pattern)
{
    if (IsPlainAscii(text)) {
        return text;
    }
    return Composed(DecodeReferences(text, pattern));
}

bool NamesUtf8(std::string_view charset)
{
    // An RFC 2231 language after '*' is no part of the name.
    const std::string_view name = charset.substr(0, charset.find('*'));
    return EqualsNoCase(name, "utf-8") || EqualsNoCase(name, "utf8");
}

// Bytes in a charset as UTF-8: UTF-8 as it came, so every character
// survives; other charsets through their decoder.
std::string CharsetToUtf8(std::string_view charset, std::string_view bytes)
{
    if (NamesUtf8(charset)) {
        return std::string(bytes);
    }
    return FilterText::Utf8Of(ConvertToUnicode(charset, bytes, false));
}

// Header text outside encoded words: UTF-8 where it is well-formed UTF-8,
// else read as ISO-8859-1, as readers guess bare 8-bit text.
std::string BareText(std::string_view bytes)
{
    return IsUtf8(bytes) ? std::string(bytes) : FilterText::Utf8Of(DecodeLatin1(bytes));
}

const std::string* FieldValue(const MimeEntity& entity, std::string_view name)
{
    for (const MimeEntity::HeaderField& field : entity.GetHeaders()) {
        if (EqualsNoCase(field.name, name)) {
            return &field.value;
        }
    }
    return nullptr;
}

// A part a reader shows as text: plain or HTML text (a part that names no
// type is plain text) that is no attachment.
bool IsShownText(const MimeEntity& part)
{
    const std::string& type = part.GetMediaType();
    if (!type.empty() && type != "text/plain" && type != "text/html") {
        return false;
    }
    const std::string* disposition = FieldValue(part, "Content-Disposition");
    return disposition == nullptr || !EqualsNoCase(MimeFieldValue::Read(*disposition).GetType(), "attachment");
}

// The part's body, transfer encoding and charset decoded, as UTF-8. A part
// that names no charset but is well-formed UTF-8 is read as such, as
// readers guess it; else as ISO-8859-1.
std::string ShownPart(const MimeEntity& part)
{
    std::vector<std::string> headerLines;
    std::vector<std::string> bodyLines;
    part.ToLines(headerLines, bodyLines);
    // The empty line that ends the part's header is no line of its text: a
    // plain body then reads as the body as received, and is not searched twice.
    const size_t first = !bodyLines.empty() && bodyLines.front().empty() ? 1 : 0;
    std::string body;
    for (size_t line = first; line < bodyLines.size(); ++line) {
        body.append(bodyLines[line]).append("\r\n");
    }
    const std::string* encoding = FieldValue(part, "Content-Transfer-Encoding");
    if (encoding != nullptr) {
        body = MailParser::DecodeTransferEncoding(MailParser::ParseTransferEncoding(*encoding), body);
    }
    const std::string* type = FieldValue(part, "Content-Type");
    const MimeFieldValue typeValue = MimeFieldValue::Read(type != nullptr ? *type : std::string());
    const std::string* declared = typeValue.FindParameter("charset");
    const std::string charset = declared != nullptr ? *declared : std::string();
    if (NamesUtf8(charset) || (charset.empty() && IsUtf8(body))) {
        return body;
    }
    return FilterText::Utf8Of(ConvertToUnicode(charset.empty() ? "iso-8859-1" : charset, body, true));
}

// Every shown part at any depth, in mail order; the parser bounds the depth.
void AppendShownParts(const MimeEntity& entity, std::string& shown)
{
    if (!entity.GetBoundary().empty()) {
        for (const MimeEntity& part : entity.GetParts()) {
            AppendShownParts(part, shown);
        }
        return;
    }
    if (!IsShownText(entity)) {
        return;
    }
    shown += ShownPart(entity);
    if (!shown.empty() && shown.back() != '\n') {
        shown.append("\r\n");
    }
}

}  // namespace

std::string FilterText::Normalise(std::string text)
{
    return Normal(std::move(text), false);
}

std::string FilterText::NormalisePattern(std::string pattern)
{
    return Normal(std::move(pattern), true);
}

std::string FilterText::ShownHeader(std::string_view headerText)
{
    std::string shown;
    shown.reserve(headerText.size());
    size_t position = 0;
    std::string_view line;
    while (NextLine(headerText, position, line)) {
        if (line.find("=?") == std::string_view::npos) {
            shown += BareText(line);
        } else {
            for (const EncodedWordSegment& segment : SplitEncodedWords(line)) {
                shown += segment.kind == EncodedWordKind::Plain ? BareText(segment.bytes)
                                                                : CharsetToUtf8(segment.charset, segment.bytes);
            }
        }
        shown.append("\r\n");
    }
    return shown;
}

std::string FilterText::ShownBody(std::string_view rawMail)
{
    std::vector<std::string> headerLines;
    std::vector<std::string> bodyLines;
    size_t position = 0;
    std::string_view line;
    while (NextLine(rawMail, position, line) && !line.empty()) {
        headerLines.emplace_back(line);
    }
    while (NextLine(rawMail, position, line)) {
        bodyLines.emplace_back(line);
    }
    std::string shown;
    AppendShownParts(MimeEntity(std::move(headerLines), std::move(bodyLines)), shown);
    return shown;
}

std::string FilterText::Utf8Of(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (IsHighSurrogate(code) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            code = 0x10000 + ((code - kHighSurrogateFirst) << 10) + (text[i + 1] - kLowSurrogateFirst);
            ++i;
        } else if (IsSurrogate(code)) {
            code = kReplacement;
        }
        AppendUtf8(out, code);
    }
    return out;
}
