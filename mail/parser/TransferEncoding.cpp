/*
 * Maps encoding names to codes and back, and turns encoded text into bytes. DecodeTransferEncoding
 * picks the decoder from the code; uuencoded text is then split into lines that are decoded one by
 * one. The quoted-printable and base64 decoders classify bytes through tables built at compile
 * time, indexed by unsigned char because a plain char may be negative. Nothing is kept between
 * calls, so an escape or a base64 group split over two calls is not joined.
 */
#include "mail/parser/TransferEncoding.h"

#include "mail/AsciiCase.h"

#include <array>

namespace MailParser {

namespace {

// CR and LF belong here because a folded field value can arrive with its line breaks still in it.
constexpr std::string_view kTrimmed = " \n\r\t";

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A position at or past the end gives false, so the result of a skip can be passed in unchecked.
bool IsCrLfAt(std::string_view text, size_t position)
{
    return position + 1 < text.size() && text[position] == '\r' && text[position + 1] == '\n';
}

// Position after a run of blanks and tabs starting at position.
size_t SkipBlanksAndTabs(std::string_view text, size_t position)
{
    while (position < text.size() && IsBlankOrTab(text[position])) {
        ++position;
    }
    return position;
}

// The bytes the quoted-printable decoder looks at: '=', blank, tab and CR.
constexpr std::array<bool, 256> MakeQuotedPrintableSpecial()
{
    std::array<bool, 256> special{};
    special['='] = true;
    special[' '] = true;
    special['\t'] = true;
    special['\r'] = true;
    return special;
}

constexpr std::array<bool, 256> kQuotedPrintableSpecial = MakeQuotedPrintableSpecial();

constexpr int kNotBase64 = -1;
constexpr int kPadding = -2;

constexpr std::array<signed char, 256> MakeBase64Values()
{
    std::array<signed char, 256> values{};
    // The fill comes first because a byte left at zero would read as 'A'. The index in the
    // alphabet is the six-bit value: 'B' is 1 and '/' is 63.
    for (auto& value : values) {
        value = kNotBase64;
    }
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    values['='] = kPadding;
    return values;
}

constexpr std::array<signed char, 256> kBase64Values = MakeBase64Values();

unsigned UuValue(char c)
{
    // A blank gives 0, and so does '`', as 96 - 32 = 64 is masked to 0. Every other byte also
    // lands in 0 to 63, so no character is rejected.
    return (static_cast<unsigned char>(c) - 32u) & 0x3Fu;
}

}  // namespace

TransferEncoding ParseTransferEncoding(std::string_view text)
{
    const size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos) {
        return TransferEncoding::EightBit;
    }
    const std::string_view name = text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
    struct Name {
        std::string_view text;
        TransferEncoding encoding;
    };
    // Several names share a code, so a name read and written back may change: "binary" becomes
    // "8bit" and "x-uue" becomes "x-uuencode".
    static constexpr Name kNames[] = {
        {"7bit", TransferEncoding::SevenBit},
        {"8bit", TransferEncoding::EightBit},
        {"binary", TransferEncoding::EightBit},
        {"quoted-printable", TransferEncoding::QuotedPrintable},
        {"base64", TransferEncoding::Base64},
        {"x-uuencode", TransferEncoding::Uuencode},
        {"x-uue", TransferEncoding::Uuencode},
        {"uuencode", TransferEncoding::Uuencode},
    };
    for (const Name& entry : kNames) {
        if (EqualsNoCase(name, entry.text)) {
            return entry.encoding;
        }
    }
    return TransferEncoding::Unknown;
}

const char* TransferEncodingName(TransferEncoding encoding)
{
    switch (encoding) {
    case TransferEncoding::SevenBit:
        return "7bit";
    case TransferEncoding::EightBit:
        return "8bit";
    case TransferEncoding::QuotedPrintable:
        return "quoted-printable";
    case TransferEncoding::Base64:
        return "base64";
    case TransferEncoding::Uuencode:
        return "x-uuencode";
    case TransferEncoding::Unknown:
        break;
    }
    return "unknown";
}

std::string DecodeTransferEncoding(TransferEncoding encoding, std::string_view text)
{
    switch (encoding) {
    case TransferEncoding::QuotedPrintable:
        return DecodeQuotedPrintable(text);
    case TransferEncoding::Base64:
        return DecodeBase64Text(text);
    case TransferEncoding::Uuencode:
        return DecodeUuencode(text);
    default:
        return std::string(text);
    }
}

std::string DecodeQuotedPrintable(std::string_view text)
{
    // The result is never longer than the text: it is written in place of
    // a buffer of that size and cut to length at the end.
    const size_t size = text.size();
    std::string decoded(size, '\0');
    char* out = decoded.data();
    size_t i = 0;
    while (i < size) {
        // Bytes that mean nothing special are copied in a tight loop.
        while (i < size && !kQuotedPrintableSpecial[static_cast<unsigned char>(text[i])]) {
            *out++ = text[i++];
        }
        if (i == size) {
            break;
        }
        const char c = text[i];
        if (c == '=') {
            // "=3D" gives 3 * 16 + 13 = 61, the '=' character itself. Both digits must lie within
            // the text and be hex, in either case. Otherwise the '=' is tried as a soft line break
            // and, failing that, kept, with the bytes after it read as ordinary text.
            if (i + 2 < size) {
                const int high = HexValue(text[i + 1]);
                const int low = HexValue(text[i + 2]);
                if (high >= 0 && low >= 0) {
                    *out++ = static_cast<char>(high * 16 + low);
                    i += 3;
                    continue;
                }
            }
            const size_t afterBlanks = SkipBlanksAndTabs(text, i + 1);
            if (IsCrLfAt(text, afterBlanks)) {
                i = afterBlanks + 2;  // soft line break
                continue;
            }
            *out++ = '=';
            ++i;
            continue;
        }
        if (IsBlankOrTab(c)) {
            // Trailing blanks of an encoded line are padding.
            const size_t afterBlanks = SkipBlanksAndTabs(text, i);
            // Only the blanks are dropped; the CR LF is left for the next round. Blanks followed
            // by other text, or by the end of the text, are copied.
            if (IsCrLfAt(text, afterBlanks)) {
                i = afterBlanks;
                continue;
            }
            while (i < afterBlanks) {
                *out++ = text[i++];
            }
            continue;
        }
        // Only the CR LF that closes the text is left out: "a\r\nb\r\n" gives "a\r\nb". Any other
        // CR is copied.
        if (c == '\r' && i + 2 == size && text[i + 1] == '\n') {
            break;  // the line end of the last line
        }
        *out++ = c;
        ++i;
    }
    decoded.resize(static_cast<size_t>(out - decoded.data()));
    return decoded;
}

std::string DecodeBase64Text(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size() / 4 * 3 + 3);
    unsigned group = 0;
    int digits = 0;
    int padding = 0;
    for (char c : text) {
        const int value = kBase64Values[static_cast<unsigned char>(c)];
        // Line breaks and other foreign bytes are skipped without being counted, so a group of
        // four may span lines.
        if (value == kNotBase64) {
            continue;
        }
        group <<= 6;
        // Padding adds six zero bits and counts as a digit, which keeps the real digits at their
        // places in the group.
        if (value == kPadding) {
            ++padding;
        } else {
            group |= static_cast<unsigned>(value);
        }
        if (++digits < 4) {
            continue;
        }
        // Each '=' takes one byte off the three, but a full group yields at least one. In "TQ=="
        // the values 19 and 16 make the group 0x4D0000, and two '=' leave one byte, 'M'.
        const int bytes = padding >= 3 ? 1 : 3 - padding;
        decoded.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (bytes > 1) {
            decoded.push_back(static_cast<char>((group >> 8) & 0xFF));
        }
        if (bytes > 2) {
            decoded.push_back(static_cast<char>(group & 0xFF));
        }
        // A fresh start after padding lets joined pieces decode: "TQ==TQ==" gives "MM".
        group = 0;
        digits = 0;
        padding = 0;
    }
    return decoded;
}

std::string DecodeUuencode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size() / 4 * 3);
    size_t start = 0;
    while (true) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            break;
        }
        if (end > start) {
            decoded.append(UudecodeLine(text.substr(start, end - start)));
        }
        start = end + 2;
    }
    return decoded;
}

// The first character holds the byte count, and each four after it give three bytes. In "#0V%T"
// the '#' is 3 and the rest are 16, 54, 5 and 52, which make 67, 97 and 116, or "Cat".
std::string UudecodeLine(std::string_view line)
{
    if (line.empty()) {
        return {};
    }
    const size_t count = UuValue(line[0]);
    std::string decoded;
    decoded.reserve(count);
    // A short line reads as if padded with blanks, which decode as zero.
    auto value = [&](size_t index) { return index < line.size() ? UuValue(line[index]) : 0u; };
    for (size_t group = 1; decoded.size() < count; group += 4) {
        const unsigned c1 = value(group);
        const unsigned c2 = value(group + 1);
        const unsigned c3 = value(group + 2);
        const unsigned c4 = value(group + 3);
        const unsigned char bytes[] = {static_cast<unsigned char>((c1 << 2 | c2 >> 4) & 0xFF),
                                       static_cast<unsigned char>(((c2 << 4) | (c3 >> 2)) & 0xFF),
                                       static_cast<unsigned char>(((c3 << 6) | c4) & 0xFF)};
        for (unsigned char byte : bytes) {
            // The count ends the output, not the line length: the last group may be cut short, and
            // characters beyond it are ignored.
            if (decoded.size() == count) {
                break;
            }
            decoded.push_back(static_cast<char>(byte));
        }
    }
    return decoded;
}

}  // namespace MailParser
