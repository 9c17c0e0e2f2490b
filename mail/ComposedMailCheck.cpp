#include "mail/ComposedMailCheck.h"

#include "framework/StringUtils.h"
#include "mail/AsciiCase.h"
#include "mail/HeaderFieldLine.h"
#include "mail/MimeFieldValue.h"
#include "mail/parser/MessageParser.h"
#include "mail/parser/MultipartMIMEEntity.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view kContentType = "content-type";
constexpr std::string_view kDisposition = "content-disposition";
constexpr std::string_view kContentPrefix = "content-";
constexpr std::string_view kTextPlain = "text/plain";
constexpr std::string_view kDigestPart = "message/rfc822";
constexpr std::string_view kDigest = "multipart/digest";
constexpr std::string_view kLabelNames[] = {"mime-version", "content-type", "content-transfer-encoding"};
constexpr std::string_view kMimeNames[] = {"content-type", "content-transfer-encoding", "content-id",
                                           "content-disposition", "content-description"};
// What a text's charset label adds to its Content-Type value.
constexpr std::string_view kCharsetLabels[] = {"; charset=utf-8", "; charset=unknown-8bit"};

// One entity as a reader finds it, depth first.
struct Shape {
    size_t depth = 0;
    std::string type;  // "type/subtype" in lower case
    std::string boundary;
    size_t parts = 0;
    bool attachment = false;
    size_t lines = 0;

    bool operator==(const Shape&) const = default;
};

std::string TypeName(std::string_view type, std::string_view subtype)
{
    return ToLower(std::string(type) + "/" + std::string(subtype));
}

// Two content fields of one name that differ: the filters keep the last.
bool HasRivalFields(const MimeEntity::HeaderFields& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!StartsWithNoCase(fields[i].name, kContentPrefix)) {
            continue;
        }
        for (size_t j = i + 1; j < fields.size(); ++j) {
            if (EqualsNoCase(fields[i].name, fields[j].name) && fields[i].value != fields[j].value) {
                return true;
            }
        }
    }
    return false;
}

const MimeEntity::HeaderField* FirstField(const MimeEntity::HeaderFields& fields, std::string_view name)
{
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const MimeEntity::HeaderField& field) {
        return EqualsNoCase(field.name, name);
    });
    return found == fields.end() ? nullptr : &*found;
}

// The composer's reading; false when an entity has rival fields.
bool ComposerShapes(const MimeEntity& entity, size_t depth, std::string_view defaultType, std::vector<Shape>& out)
{
    const MimeEntity::HeaderFields& fields = entity.GetHeaders();
    if (HasRivalFields(fields)) {
        return false;
    }
    Shape shape;
    shape.depth = depth;
    shape.type = entity.GetMediaType().empty() ? std::string(defaultType) : entity.GetMediaType();
    if (const MimeEntity::HeaderField* disposition = FirstField(fields, kDisposition)) {
        shape.attachment = !EqualsNoCase(MimeFieldValue::Read(disposition->value).GetType(), "inline");
    }
    shape.boundary = entity.GetBoundary();
    shape.parts = entity.GetParts().size();
    shape.lines = shape.boundary.empty() ? entity.GetBodyLineCount() : 0;
    out.push_back(shape);
    const bool digest = shape.type == kDigest;
    for (const MimeEntity& part : entity.GetParts()) {
        if (!ComposerShapes(part, depth + 1, digest ? kDigestPart : kTextPlain, out)) {
            return false;
        }
    }
    return true;
}

// The filters' reading, by their own parser: the shapes it finds and the
// leaf that takes the lines now.
struct ShapeLog {
    std::vector<Shape> shapes;
    std::optional<size_t> leaf;
};

Shape FiltersShape(const MailParser::MIMEEntityHeader& header, size_t depth)
{
    Shape shape;
    shape.depth = depth;
    shape.type = TypeName(header.contentType.type, header.contentType.subtype);
    shape.attachment = header.contentDisposition.disposition == MailParser::Disposition::Attachment;
    return shape;
}

class ShapeLeaf : public MailParser::MIMEEntity {
public:
    ShapeLeaf(const MailParser::MIMEEntityHeader& header, size_t depth, ShapeLog& log)
        : MIMEEntity(header), m_log(log), m_at(log.shapes.size())
    {
        m_log.shapes.push_back(FiltersShape(header, depth));
        m_log.leaf = m_at;
    }
    void ProcessLine(std::string_view /*line*/) override { ++m_log.shapes[m_at].lines; }
    void End() override { m_log.leaf.reset(); }

private:
    ShapeLog& m_log;
    size_t m_at;
};

class ShapeMultipart : public MailParser::MultipartMIMEEntity {
public:
    ShapeMultipart(const MailParser::MIMEEntityHeader& header, size_t depth, ShapeLog& log)
        : MultipartMIMEEntity(header), m_depth(depth), m_log(log), m_at(log.shapes.size())
    {
        Shape shape = FiltersShape(header, depth);
        shape.boundary = GetBoundary();
        m_log.shapes.push_back(std::move(shape));
    }

protected:
    std::unique_ptr<MailParser::MIMEEntity> CreatePartEntity(const MailParser::MIMEEntityHeader& partHeader) override
    {
        ++m_log.shapes[m_at].parts;
        if (partHeader.contentType.IsMultipart()) {
            return std::make_unique<ShapeMultipart>(partHeader, m_depth + 1, m_log);
        }
        return std::make_unique<ShapeLeaf>(partHeader, m_depth + 1, m_log);
    }
    void OnPartsEnd() override {}

private:
    size_t m_depth;
    ShapeLog& m_log;
    size_t m_at;
};

class ShapeParser : public MailParser::MessageParser {
public:
    explicit ShapeParser(ShapeLog& log) : m_log(log) {}

    // Every multipart on the way to a leaf that takes lines is in a part's
    // body: a line that is no delimiter of any of them (it does not begin
    // with "--") and that the parser does not split (no CR) reaches the
    // leaf as it is, so it is counted there at once.
    void Feed(std::string_view line)
    {
        if (m_log.leaf && !line.starts_with("--") && line.find('\r') == std::string_view::npos) {
            ++m_log.shapes[*m_log.leaf].lines;
            return;
        }
        ParseLine(line);
    }

protected:
    void OnHeaderEnd() override
    {
        // Only the content fields shape the entity: the others are not
        // copied along.
        MailParser::Header content;
        if (MailParser::IsMimeMessage(m_header)) {
            for (const MailParser::HeaderField& field : m_header.GetFields()) {
                if (StartsWithNoCase(field.name, kContentPrefix)) {
                    content.Add(field.name, field.value);
                }
            }
        }
        const MailParser::MIMEEntityHeader header(std::move(content));
        if (header.contentType.IsMultipart()) {
            m_entity = std::make_unique<ShapeMultipart>(header, 0, m_log);
        } else {
            m_entity = std::make_unique<ShapeLeaf>(header, 0, m_log);
        }
    }
    void OnBodyLine(std::string_view /*line*/) override {}
    void OnBodyEnd() override {}

private:
    ShapeLog& m_log;
};

// One header field: its first line and its folds.
struct FieldLines {
    const std::string* begin;
    const std::string* end;

    std::string_view Name() const
    {
        const auto field = HeaderFieldLine::Read(*begin);
        return field ? field->name : std::string_view();
    }
    // The value, its folds joined by CR LF.
    std::string Value() const
    {
        const auto field = HeaderFieldLine::Read(*begin);
        std::string value(field ? field->value : std::string_view());
        for (const std::string* line = begin + 1; line != end; ++line) {
            value.append("\r\n").append(*line);
        }
        const size_t text = value.find_first_not_of(" \t\r\n");
        return text == std::string::npos ? std::string() : value.substr(text);
    }
    bool operator==(const FieldLines& other) const { return std::equal(begin, end, other.begin, other.end); }
};

std::vector<FieldLines> Fields(const std::string* begin, const std::string* end)
{
    std::vector<FieldLines> fields;
    for (const std::string* line = begin; line != end; ++line) {
        if (HeaderFieldLine::IsContinuation(*line) && !fields.empty()) {
            fields.back().end = line + 1;
        } else {
            fields.push_back({line, line + 1});
        }
    }
    return fields;
}

bool IsLabelName(std::string_view name)
{
    return std::any_of(std::begin(kLabelNames), std::end(kLabelNames),
                       [&](std::string_view label) { return EqualsNoCase(name, label); });
}

// The fields that stay with a wrapped mail's text in its part.
bool IsMimeName(std::string_view name)
{
    return std::any_of(std::begin(kMimeNames), std::end(kMimeNames),
                       [&](std::string_view mime) { return EqualsNoCase(name, mime); });
}

// The composer's label in place of the mail's field: a field of that name
// without a value, or a text's Content-Type with its charset added.
bool LabelReplaces(const FieldLines& label, const FieldLines& field)
{
    if (!IsLabelName(field.Name()) || !EqualsNoCase(label.Name(), field.Name())) {
        return false;
    }
    const std::string value = field.Value();
    if (value.empty()) {
        return true;
    }
    if (!EqualsNoCase(field.Name(), kContentType)) {
        return false;
    }
    const std::string written = label.Value();
    const size_t kept = value.find_last_not_of(" \t\r\n;");
    const std::string_view stem = std::string_view(value).substr(0, kept == std::string::npos ? 0 : kept + 1);
    return written.starts_with(stem) &&
           std::any_of(std::begin(kCharsetLabels), std::end(kCharsetLabels), [&](std::string_view charset) {
               return std::string_view(written).substr(stem.size()) == charset;
           });
}

// Walks one composed header: the mail's fields must come in their order,
// with only labels between and after them.
class FieldWalk {
public:
    explicit FieldWalk(std::vector<FieldLines> fields) : m_fields(std::move(fields)) {}

    bool Take(const FieldLines& field)
    {
        for (; m_at < m_fields.size(); ++m_at) {
            const FieldLines& written = m_fields[m_at];
            if (written == field || LabelReplaces(written, field)) {
                ++m_at;
                return true;
            }
            if (!IsLabelName(written.Name())) {
                return false;
            }
        }
        return false;
    }
    // Only labels are left.
    bool Done() const
    {
        return std::all_of(m_fields.begin() + static_cast<std::ptrdiff_t>(m_at), m_fields.end(),
                           [](const FieldLines& written) { return IsLabelName(written.Name()); });
    }

private:
    std::vector<FieldLines> m_fields;
    size_t m_at = 0;
};

template <typename Line, typename OtherLine>
bool SameLines(const Line* begin, const Line* end, const OtherLine* otherBegin, const OtherLine* otherEnd)
{
    return std::equal(begin, end, otherBegin, otherEnd);
}

}  // namespace

bool ComposedMailCheck::FiltersAgree(const MimeEntity& received, const std::vector<std::string>& header,
                                     std::span<const std::string_view> text)
{
    constexpr size_t kFewParts = 16;
    std::vector<Shape> composer;
    composer.reserve(kFewParts);
    if (!ComposerShapes(received, 0, kTextPlain, composer)) {
        return false;
    }
    ShapeLog filters;
    filters.shapes.reserve(composer.size());
    ShapeParser parser(filters);
    for (const std::string& line : header) {
        parser.ParseLine(line);
    }
    parser.ParseLine("");
    for (const std::string_view line : text) {
        parser.Feed(line);
    }
    // The composer reads the data's last line end as one more line.
    parser.Feed("");
    parser.End();
    return composer == filters.shapes;
}

std::vector<std::string> ComposedMailCheck::MissingCloses(const MimeEntity& received)
{
    std::vector<std::string> closes;
    for (const MimeEntity* entity = &received; entity->IsUnclosed() && !entity->GetParts().empty();
         entity = &entity->GetParts().back()) {
        closes.insert(closes.begin(), "--" + entity->GetBoundary() + "--");
    }
    return closes;
}

bool ComposedMailCheck::OnlyAdds(const std::vector<std::string>& header, std::span<const std::string_view> text,
                                 const std::vector<std::string>& closes, const std::vector<std::string>& composedHeader,
                                 const std::vector<std::string>& composedBody,
                                 const std::vector<std::string>& addedPart, bool wrapped)
{
    // The composed mail read back: a multipart/mixed (its first
    // Content-Type, read as the composer reads one) and where its
    // delimiters stand.
    std::vector<FieldLines> composedFields =
        Fields(composedHeader.data(), composedHeader.data() + composedHeader.size());
    const auto type = std::find_if(composedFields.begin(), composedFields.end(),
                                   [](const FieldLines& field) { return EqualsNoCase(field.Name(), kContentType); });
    if (type == composedFields.end()) {
        return false;
    }
    const MimeFieldValue typeValue = MimeFieldValue::Read(type->Value());
    const std::string* boundaryValue = typeValue.FindParameter("boundary");
    if (!typeValue.Is("multipart", "mixed") || boundaryValue == nullptr || boundaryValue->empty() ||
        typeValue.HasRivalValues("boundary")) {
        return false;
    }
    const std::string& boundary = *boundaryValue;
    std::vector<size_t> delimiters;
    size_t close = composedBody.size();
    for (size_t at = 0; at < composedBody.size() && close == composedBody.size(); ++at) {
        const MimeEntity::Delimiter kind = MimeEntity::DelimiterOf(composedBody[at], boundary);
        if (kind == MimeEntity::Delimiter::kOpen) {
            delimiters.push_back(at);
        } else if (kind == MimeEntity::Delimiter::kClose) {
            close = at;
        }
    }
    if (delimiters.empty() || close == composedBody.size()) {
        return false;
    }
    // The added part is the last, whole.
    const std::string* body = composedBody.data();
    const size_t added = delimiters.back();
    if (!SameLines(body + added + 1, body + close, addedPart.data(), addedPart.data() + addedPart.size())) {
        return false;
    }
    const std::string_view* textBegin = text.data();
    const std::string_view* textEnd = text.data() + text.size();
    const std::vector<FieldLines> mailFields = Fields(header.data(), header.data() + header.size());
    FieldWalk outer(std::move(composedFields));
    if (!wrapped) {
        for (const FieldLines& field : mailFields) {
            if (!outer.Take(field)) {
                return false;
            }
        }
        if (!outer.Done()) {
            return false;
        }
        // Before the added part, the text up to its close delimiter; after
        // it, the rest. A mail without one gets its last line end as an
        // empty line, the close delimiters of its last parts, the added part
        // and its own close delimiter.
        const size_t before = added;
        if (before <= text.size() && SameLines(body, body + before, textBegin, textBegin + before) &&
            SameLines(body + close, body + composedBody.size(), textBegin + before, textEnd)) {
            return true;
        }
        const size_t nested = closes.empty() ? 0 : closes.size() - 1;
        return !closes.empty() && close + 1 == composedBody.size() && added == text.size() + 1 + nested &&
               SameLines(body, body + text.size(), textBegin, textEnd) && body[text.size()].empty() &&
               SameLines(body + text.size() + 1, body + added, closes.data(), closes.data() + nested);
    }
    // Wrapped: the mail is the first of two parts, its MIME fields in that
    // part's header, its text and its last line end after them.
    if (delimiters.size() != 2 || delimiters.front() != 0 || close + 1 != composedBody.size()) {
        return false;
    }
    const std::string* partBegin = body + 1;
    const std::string* partEnd = body + added;
    const std::string* separator = std::find(partBegin, partEnd, std::string());
    // The text, its last line end, the close delimiters the end of the
    // data left out.
    const std::string* textAt = separator + 1;
    if (separator == partEnd || partBegin == separator || HeaderFieldLine::IsContinuation(*partBegin) ||
        partEnd - textAt != static_cast<std::ptrdiff_t>(text.size() + 1 + closes.size()) ||
        !SameLines(textAt, textAt + text.size(), textBegin, textEnd) || !textAt[text.size()].empty() ||
        !SameLines(textAt + text.size() + 1, partEnd, closes.data(), closes.data() + closes.size())) {
        return false;
    }
    FieldWalk inner(Fields(partBegin, separator));
    for (const FieldLines& field : mailFields) {
        if (!(IsMimeName(field.Name()) ? inner : outer).Take(field)) {
            return false;
        }
    }
    return outer.Done() && inner.Done();
}
