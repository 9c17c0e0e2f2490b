#include "mail/EncodedWords.h"

#include "framework/Base64.h"
#include "framework/StringUtils.h"
#include "framework/Utf8.h"
#include "mail/CharsetConversion.h"
#include "mail/parser/ContentField.h"
#include "mail/parser/TransferEncoding.h"

#include <algorithm>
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

// The fingerprint's cut: a word without its "?=" runs to the end of the
// text, whatever it holds.
std::vector<EncodedWordSegment> Split(std::string_view text)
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
        const size_t textEnd = close == std::string_view::npos ? text.size() : close;
        EncodedWordSegment segment;
        segment.charset = std::move(head->charset);
        segment.kind = head->kind;
        segment.bytes = DecodeWordText(head->kind, text.substr(head->textStart, textEnd - head->textStart),
                                       MailParser::DecodeBase64Text);
        segments.push_back(std::move(segment));
        position = close == std::string_view::npos ? text.size() : close + kWordEnd.size();
    }
    return segments;
}

// A blank of a header value: the white space around words, folds included.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The encoded word that starts at position, by RFC 2047's grammar:
// "=?" charset ["*" language] "?" ("Q" / "B") "?" encoded-text "?=", the
// encoded text holding no blank and no "?" (bytes past ASCII are taken as
// they are, as readers take them). The charset comes without its RFC 2231
// language; next is set just past the word. None where the text holds no
// whole word there: its "=?" is then text.
std::optional<EncodedWordSegment> ReadShownWord(std::string_view text, size_t position, size_t& next)
{
    if (text.substr(position, kWordStart.size()) != kWordStart) {
        return std::nullopt;
    }
    std::optional<WordHead> head = ReadWordHead(text, position);
    if (!head) {
        return std::nullopt;
    }
    size_t textEnd = head->textStart;
    while (textEnd < text.size() && text[textEnd] != '?' && !IsBlank(text[textEnd])) {
        ++textEnd;
    }
    if (text.substr(textEnd, kWordEnd.size()) != kWordEnd) {
        return std::nullopt;  // left open, or cut by a "?"
    }
    EncodedWordSegment word;
    word.charset = head->charset.substr(0, head->charset.find('*'));
    word.kind = head->kind;
    word.bytes = DecodeWordText(head->kind, text.substr(head->textStart, textEnd - head->textStart), DecodeShownBase64);
    next = textEnd + kWordEnd.size();
    return word;
}

// The bytes of a segment in UTF-8: a word in its charset (UTF-8 as it came,
// so every byte survives for the filters), and text outside words, or in
// a word that names no charset, as readers guess it: UTF-8 where it is
// well-formed UTF-8, else in the mail's declared charset, else ISO-8859-1.
std::string ShownBytes(std::string_view charset, std::string_view bytes, std::string_view declared)
{
    if (charset.empty()) {
        if (IsUtf8(bytes)) {
            return std::string(bytes);
        }
        if (declared.empty()) {
            return Utf8::FromUtf16(DecodeLatin1(bytes));
        }
        charset = declared;
    }
    if (IsUtf8Charset(charset)) {
        return std::string(bytes);
    }
    return Utf8::FromUtf16(ConvertToUnicodeAsShown(charset, bytes));
}

}  // namespace

std::vector<EncodedWordSegment> SplitEncodedWords(std::string_view text)
{
    return Split(text);
}

std::vector<EncodedWordSegment> SplitEncodedWordsAsShown(std::string_view text)
{
    std::vector<EncodedWordSegment> segments;
    size_t position = 0;
    while (position < text.size()) {
        size_t next = position;
        std::optional<EncodedWordSegment> word;
        if (text[position] == '=') {
            word = ReadShownWord(text, position, next);
        }
        if (!word) {
            if (segments.empty() || segments.back().kind != EncodedWordKind::Plain) {
                segments.emplace_back();
            }
            // Text up to where the next word may start.
            const size_t end = std::min(text.find('=', position + 1), text.size());
            segments.back().bytes.append(text.substr(position, end - position));
            position = end;
            continue;
        }
        // Blanks alone between two words (or before the first) are no text.
        if (!segments.empty() && segments.back().kind == EncodedWordKind::Plain && IsBlankText(segments.back().bytes)) {
            segments.pop_back();
        }
        // A character a sender split over two adjacent words of one
        // charset is one character.
        const bool joins = !segments.empty() && segments.back().kind != EncodedWordKind::Plain &&
                           IsSameCharset(segments.back().charset, word->charset);
        if (joins) {
            segments.back().bytes += word->bytes;
        } else {
            segments.push_back(std::move(*word));
        }
        position = next;
    }
    return segments;
}

std::string DecodeEncodedWordsToUtf8(std::string_view charset, std::string_view text)
{
    if (text.find(kWordStart) == std::string_view::npos) {
        return ShownBytes({}, text, charset);
    }
    std::string shown;
    shown.reserve(text.size());
    for (const EncodedWordSegment& segment : SplitEncodedWordsAsShown(text)) {
        shown += ShownBytes(segment.kind == EncodedWordKind::Plain ? std::string_view() : segment.charset,
                            segment.bytes, charset);
    }
    return shown;
}

std::u16string DecodeEncodedWordsAsShown(std::string_view charset, std::string_view text)
{
    return DecodeUtf8Characters(DecodeEncodedWordsToUtf8(charset, text));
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
