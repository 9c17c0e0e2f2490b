#include "mail/FilterText.h"

#include "framework/StringUtils.h"
#include "framework/Utf8.h"
#include "mail/AsciiCase.h"
#include "mail/CharsetConversion.h"
#include "mail/EncodedWords.h"
#include "mail/HtmlReference.h"
#include "mail/MimeEntity.h"
#include "mail/MimeFieldValue.h"
#include "mail/MimePartWalk.h"
#include "mail/parser/TransferEncoding.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>

namespace {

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
        size_t end = Utf8::WellFormedEnd(text, position);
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
    return Composed(HtmlReference::DecodeAll(text, HtmlReference::Numbers::kAsBrowsersRead,
                                             pattern ? HtmlReference::Punctuation::kEscaped
                                                     : HtmlReference::Punctuation::kPlain));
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
    return Utf8::FromUtf16(ConvertToUnicode(charset, bytes, false));
}

// Header text outside encoded words: UTF-8 where it is well-formed UTF-8,
// else read as ISO-8859-1, as readers guess bare 8-bit text.
std::string BareText(std::string_view bytes)
{
    return IsUtf8(bytes) ? std::string(bytes) : Utf8::FromUtf16(DecodeLatin1(bytes));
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
std::string ShownPart(const MimeEntity& part, std::string body)
{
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
    return Utf8::FromUtf16(ConvertToUnicode(charset.empty() ? "iso-8859-1" : charset, body, true));
}

// Every shown part, in mail order, each ending in a line end.
class ShownParts : public MimePartWalk::Visitor {
public:
    bool Wants(const MimeEntity& header) override { return IsShownText(header); }

    void OnPart(const MimeEntity& header, std::string body) override
    {
        m_shown += ShownPart(header, std::move(body));
        if (!m_shown.empty() && m_shown.back() != '\n') {
            m_shown.append("\r\n");
        }
    }

    std::string Take() { return std::move(m_shown); }

private:
    std::string m_shown;
};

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
    std::string field;
    const auto showField = [&shown, &field] {
        if (field.find("=?") == std::string::npos) {
            shown += BareText(field);
        } else {
            for (const EncodedWordSegment& segment : SplitEncodedWordsAsShown(field)) {
                shown += segment.kind == EncodedWordKind::Plain ? BareText(segment.bytes)
                                                                : CharsetToUtf8(segment.charset, segment.bytes);
            }
        }
        shown.append("\r\n");
        field.clear();
    };
    // A field is read whole, its folds with it: words on both sides of a
    // fold are adjacent.
    bool open = false;
    while (NextLine(headerText, position, line)) {
        const bool continues = open && !line.empty() && (line.front() == ' ' || line.front() == '\t');
        if (open && !continues) {
            showField();
        }
        if (continues) {
            field.append("\r\n");
        }
        field.append(line);
        open = true;
    }
    if (open) {
        showField();
    }
    return shown;
}

std::string FilterText::ShownBody(std::string_view rawMail)
{
    ShownParts shown;
    MimePartWalk::Walk(rawMail, shown);
    return shown.Take();
}
