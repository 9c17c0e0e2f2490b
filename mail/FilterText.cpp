#include "mail/FilterText.h"

#include "framework/StringUtils.h"
#include "framework/Utf8.h"
#include "mail/AsciiCase.h"
#include "mail/CharsetConversion.h"
#include "mail/EncodedWords.h"
#include "mail/HeaderFieldLine.h"
#include "mail/HtmlReference.h"
#include "mail/MimeEntity.h"
#include "mail/MimeFieldValue.h"
#include "mail/MimePartWalk.h"
#include "mail/parser/TransferEncoding.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <optional>
#include <vector>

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

bool IsAscii(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A rule's line with its character references read, once.
std::string RuleLine(std::string line, HtmlReference::Punctuation punctuation)
{
    if (line.find('&') != std::string::npos) {
        line = HtmlReference::DecodeAll(line, HtmlReference::Numbers::kAsBrowsersRead, punctuation);
    }
    return FilterText::Normalise(std::move(line));
}

// The charset the header's Content-Type field declares; empty without one.
std::string DeclaredCharset(const std::vector<std::string>& fields)
{
    for (const std::string& field : fields) {
        const std::optional<std::string_view> value = HeaderFieldLine::ValueOf(field, "Content-Type");
        if (!value) {
            continue;
        }
        const MimeFieldValue type = MimeFieldValue::Read(*value);
        const std::string* charset = type.FindParameter("charset");
        return charset != nullptr ? *charset : std::string();
    }
    return {};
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
    if (!IsUtf8Charset(charset) && !(charset.empty() && IsUtf8(body))) {
        body = Utf8::FromUtf16(ConvertToUnicode(charset.empty() ? "iso-8859-1" : charset, body, true));
    }
    // A browser reads an HTML part's character references; a plain part
    // shows them as they stand.
    if (typeValue.Is("text", "html") && body.find('&') != std::string::npos) {
        body = HtmlReference::DecodeAll(body, HtmlReference::Numbers::kAsBrowsersRead);
    }
    return body;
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
    if (IsAscii(text)) {
        return text;
    }
    return Composed(text);
}

std::string FilterText::NormaliseRule(std::string rule)
{
    return RuleLine(std::move(rule), HtmlReference::Punctuation::kPlain);
}

std::string FilterText::NormalisePattern(std::string pattern)
{
    return RuleLine(std::move(pattern), HtmlReference::Punctuation::kEscaped);
}

std::string FilterText::ShownHeader(std::string_view headerText)
{
    // A field is read whole, its folds with it: words on both sides of a
    // fold are adjacent.
    std::vector<std::string> fields;
    size_t position = 0;
    std::string_view line;
    while (NextLine(headerText, position, line)) {
        if (!fields.empty() && HeaderFieldLine::IsContinuation(line)) {
            fields.back().append("\r\n").append(line);
        } else {
            fields.emplace_back(line);
        }
    }
    const std::string charset = DeclaredCharset(fields);
    std::string shown;
    shown.reserve(headerText.size());
    for (const std::string& field : fields) {
        shown += DecodeEncodedWordsToUtf8(charset, field);
        shown.append("\r\n");
    }
    return shown;
}

std::string FilterText::ShownBody(std::string_view rawMail)
{
    ShownParts shown;
    MimePartWalk::Walk(rawMail, shown);
    return shown.Take();
}
