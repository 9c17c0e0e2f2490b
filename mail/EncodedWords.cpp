#include "mail/EncodedWords.h"

#include "framework/Base64.h"
#include "framework/StringUtils.h"
#include "mail/AsciiCase.h"
#include "mail/CharsetConversion.h"
#include "mail/parser/ContentField.h"
#include "mail/parser/TransferEncoding.h"

#include <optional>

namespace {

constexpr std::string_view kWordStart = "=?";
constexpr std::string_view kWordEnd = "?=";

bool IsBlankText(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

struct WordHead {
    std::string charset;
    EncodedWordKind kind;
    size_t textStart;  // just after the third '?'
};

// Reads "=?charset?X?" at position, which holds "=?" and one more byte.
std::optional<WordHead> ReadWordHead(std::string_view text, size_t position)
{
    size_t cursor = position + kWordStart.size();
    std::string charset = MailParser::ReadToken(text, cursor);
    if (cursor >= text.size() || text[cursor] != '?') {
        return std::nullopt;
    }
    ++cursor;
    const std::string encoding = MailParser::ReadToken(text, cursor);
    if (cursor >= text.size() || text[cursor] != '?') {
        return std::nullopt;
    }
    EncodedWordKind kind;
    if (encoding == "q" || encoding == "Q") {
        kind = EncodedWordKind::Q;
    } else if (encoding == "b" || encoding == "B") {
        kind = EncodedWordKind::B;
    } else {
        return std::nullopt;
    }
    return WordHead{std::move(charset), kind, cursor + 1};
}

using DecodeB = std::string (*)(std::string_view);

// Readers stop at the padding and decode a last group of two or three
// digits; the fingerprint's decoder counts padding as digits (and makes a
// NUL of "====").
std::string DecodeShownBase64(std::string_view encoded)
{
    return Base64::Decode(encoded);
}

std::string DecodeWordText(EncodedWordKind kind, std::string_view encoded, DecodeB decodeB)
{
    if (kind == EncodedWordKind::B) {
        return decodeB(encoded);
    }
    std::string quoted;
    quoted.reserve(encoded.size());
    for (const char c : encoded) {
        if (c == '_') {
            quoted += "=20";
        } else {
            quoted += c;
        }
    }
    return MailParser::DecodeQuotedPrintable(quoted);
}

// Where a word without its "?=" ends: at the end of the text (the
// fingerprint's rule), or at the end of its line.
enum class OpenWord { kToTextEnd, kToLineEnd };

// Two charset names name one charset: letter case and an RFC 2231
// language after '*' make no other.
bool SameCharset(std::string_view a, std::string_view b)
{
    return EqualsNoCase(a.substr(0, a.find('*')), b.substr(0, b.find('*')));
}

std::vector<EncodedWordSegment> Split(std::string_view text, DecodeB decodeB, OpenWord openWord)
{
    std::vector<EncodedWordSegment> segments;
    size_t position = 0;
    while (position < text.size()) {
        const bool wordMayStart = text[position] == '=' && position + 2 < text.size() && text[position + 1] == '?';
        std::optional<WordHead> head;
        if (wordMayStart) {
            head = ReadWordHead(text, position);
        }
        if (!head) {
            if (segments.empty() || segments.back().kind != EncodedWordKind::Plain) {
                segments.emplace_back();
            }
            segments.back().bytes += text[position];
            ++position;
            continue;
        }
        if (!segments.empty() && segments.back().kind == EncodedWordKind::Plain && IsBlankText(segments.back().bytes)) {
            segments.pop_back();
        }
        const size_t close = text.find(kWordEnd, head->textStart);
        size_t textEnd = close == std::string_view::npos ? text.size() : close;
        size_t next = close == std::string_view::npos ? text.size() : close + kWordEnd.size();
        if (openWord == OpenWord::kToLineEnd) {
            // Searched only within the word, so a line of many words is read once.
            const size_t lineEnd = text.substr(head->textStart, textEnd - head->textStart).find_first_of("\r\n");
            if (lineEnd != std::string_view::npos) {
                // A word left open ends with its line; the line end stays text.
                textEnd = head->textStart + lineEnd;
                next = textEnd;
            }
        }
        EncodedWordSegment segment;
        segment.charset = std::move(head->charset);
        segment.kind = head->kind;
        segment.bytes = DecodeWordText(head->kind, text.substr(head->textStart, textEnd - head->textStart), decodeB);
        segments.push_back(std::move(segment));
        position = next;
    }
    return segments;
}

// Bare 8-bit text in no declared charset is taken as UTF-8 where it is
// that, as readers take it.
std::u16string ShownSegment(std::string_view charset, std::string_view bytes)
{
    if (charset.empty()) {
        return IsUtf8(bytes) ? DecodeUtf8Characters(bytes) : DecodeLatin1(bytes);
    }
    return ConvertToUnicodeAsShown(charset, bytes);
}

}  // namespace

std::vector<EncodedWordSegment> SplitEncodedWords(std::string_view text)
{
    return Split(text, MailParser::DecodeBase64Text, OpenWord::kToTextEnd);
}

std::vector<EncodedWordSegment> SplitEncodedWordsAsShown(std::string_view text)
{
    std::vector<EncodedWordSegment> joined;
    for (EncodedWordSegment& segment : Split(text, DecodeShownBase64, OpenWord::kToLineEnd)) {
        // Only white space stood between two words, and it is gone.
        const bool follows = segment.kind != EncodedWordKind::Plain && !joined.empty() &&
                             joined.back().kind != EncodedWordKind::Plain &&
                             SameCharset(joined.back().charset, segment.charset);
        if (follows) {
            joined.back().bytes += segment.bytes;
            continue;
        }
        joined.push_back(std::move(segment));
    }
    return joined;
}

std::u16string DecodeEncodedWordsAsShown(std::string_view charset, std::string_view text)
{
    std::u16string decoded;
    for (const EncodedWordSegment& segment : SplitEncodedWordsAsShown(text)) {
        decoded += ShownSegment(segment.charset.empty() ? charset : segment.charset, segment.bytes);
    }
    return decoded;
}

std::u16string DecodeEncodedWords(std::string_view charset, std::string_view text)
{
    if (text.size() < 2 || text.find(kWordStart) == std::string_view::npos) {
        if (charset.empty()) {
            return DecodeLatin1(text);
        }
        return ConvertToUnicode(charset, text, false);
    }
    std::u16string decoded;
    for (const EncodedWordSegment& segment : SplitEncodedWords(text)) {
        const std::string_view segmentCharset = segment.charset.empty() ? charset : segment.charset;
        decoded += ConvertToUnicode(segmentCharset, segment.bytes, false);
    }
    return decoded;
}
