#include "mail/MimeEntity.h"

#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/net/SMTPLineWriter.h"
#include "mail/AsciiCase.h"
#include "mail/EmailException.h"
#include "mail/HeaderFieldLine.h"
#include "mail/MimeFieldValue.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDashes = "--";
constexpr std::string_view kLeadingBlanks = " \t\r\n";

constexpr const char* kContentType = "Content-Type";
constexpr const char* kTransferEncoding = "Content-Transfer-Encoding";
constexpr const char* kMimeVersion = "Mime-Version";
// The labels of a text without one of its own: what RFC 2045 takes it for
// (section 5.2) when its bytes are 7-bit, else what its bytes prove, UTF-8
// or 8-bit text of a charset not known (RFC 1428).
constexpr const char* kAsciiContentType = "text/plain; charset=us-ascii";
constexpr const char* kUtf8ContentType = "text/plain; charset=utf-8";
constexpr const char* kUnknown8BitContentType = "text/plain; charset=unknown-8bit";
// The same charsets added to a text label that names none.
constexpr const char* kUtf8Charset = "; charset=utf-8";
constexpr const char* kUnknown8BitCharset = "; charset=unknown-8bit";
constexpr const char* k7Bit = "7bit";
constexpr const char* k8Bit = "8bit";

constexpr std::string_view kMimeHeaders[] = {"content-type", "content-transfer-encoding", "content-id",
                                             "content-disposition", "content-description"};

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view StripCrLfEnds(std::string_view line)
{
    while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

// A line the header reader would take as "name: value".
bool LooksLikeHeaderField(std::string_view line)
{
    return HeaderFieldLine::Read(line).has_value();
}

bool HasText(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return !IsBlankOrTab(c); });
}

// Where the next fold (CR LF before a blank or tab) from position on
// begins; npos when there is none.
size_t FindFold(std::string_view value, size_t position)
{
    for (size_t at = value.find(kLineEnd, position); at != std::string_view::npos; at = value.find(kLineEnd, at + 1)) {
        if (at + kLineEnd.size() < value.size() && IsBlankOrTab(value[at + kLineEnd.size()])) {
            return at;
        }
    }
    return std::string_view::npos;
}

// Keeps folds (CR LF before a blank or tab) that lead to text; any other CR
// or LF becomes a blank, so a value cannot start a header line of its own,
// and a fold before white space only is undone, so no line is blank. NUL,
// which no reader expects in a header, is dropped.
std::string HeaderValueWithoutBreaks(std::string_view value)
{
    std::string flat;
    flat.reserve(value.size());
    for (size_t start = 0;;) {
        const size_t fold = FindFold(value, start);
        const size_t from = flat.size();
        flat.append(value.substr(start, fold == std::string_view::npos ? fold : fold - start));
        BlankLineBreaks(flat, from);
        if (fold == std::string_view::npos) {
            break;
        }
        flat.append(kLineEnd);
        start = fold + kLineEnd.size();
    }
    std::erase(flat, '\0');
    std::string clean;
    clean.reserve(flat.size());
    size_t start = 0;
    for (;;) {
        const size_t end = flat.find(kLineEnd, start);
        const std::string_view line =
            std::string_view(flat).substr(start, end == std::string::npos ? end : end - start);
        if (start == 0 || HasText(line)) {
            clean.append(start == 0 ? "" : kLineEnd).append(line);
        } else {
            clean.append(line);
        }
        if (end == std::string::npos) {
            return clean;
        }
        start = end + kLineEnd.size();
    }
}

// One header line longer than kMaxLineLength, broken before blanks so that
// each piece fits and holds text; none when it has no such blanks.
std::optional<std::string> FoldedLine(std::string_view line)
{
    std::string folded;
    while (line.size() > MimeEntity::kMaxLineLength) {
        const size_t firstText = line.find_first_not_of(" \t");
        const size_t lastText = line.find_last_not_of(" \t");
        size_t at = MimeEntity::kMaxLineLength;
        while (at > 0 &&
               !(IsBlankOrTab(line[at]) && firstText < at && lastText != std::string_view::npos && lastText > at)) {
            --at;
        }
        if (at == 0) {
            return std::nullopt;
        }
        folded.append(line.substr(0, at)).append(kLineEnd);
        line.remove_prefix(at);
    }
    return folded.append(line);
}

// "name: value" with each of its lines within kMaxLineLength; none when a
// line cannot be folded.
std::optional<std::string> FoldedField(std::string_view name, std::string_view value)
{
    const std::string field = std::string(name) + ": " + HeaderValueWithoutBreaks(value);
    std::string folded;
    size_t start = 0;
    for (;;) {
        const size_t end = field.find(kLineEnd, start);
        const std::optional<std::string> line =
            FoldedLine(std::string_view(field).substr(start, end == std::string::npos ? end : end - start));
        if (!line) {
            return std::nullopt;
        }
        folded.append(start == 0 ? "" : kLineEnd).append(*line);
        if (end == std::string::npos) {
            return folded;
        }
        start = end + kLineEnd.size();
    }
}

// A field as written: folded where it can be; a received one that cannot
// goes out as it came.
std::string WrittenField(std::string_view name, std::string_view value)
{
    std::optional<std::string> folded = FoldedField(name, value);
    return folded ? std::move(*folded) : std::string(name) + ": " + HeaderValueWithoutBreaks(value);
}

// A field name: printable ASCII without ":". Anything else, a CR or NUL
// among it, would be read otherwise by the next reader.
// A received header line written back as it came, without a line break or
// NUL inside; nothing for a continuation of white space (and NUL) only,
// which would end the header where it stands.
void AppendReceivedLine(std::vector<std::string>& out, std::string_view line, bool first)
{
    std::string clean(line);
    std::erase(clean, '\0');
    BlankLineBreaks(clean);
    if (!first && !HasText(clean)) {
        return;
    }
    out.push_back(std::move(clean));
}

// Body lines under the writer's rule (SMTPLineWriter): a CR or LF inside
// a line a blank.
void AppendCleanLines(const std::vector<std::string>& lines, std::vector<std::string>& out)
{
    for (const std::string& line : lines) {
        out.push_back(line);
        BlankLineBreaks(out.back());
    }
}

// The same, the lines moved.
void MoveCleanLines(std::vector<std::string>& lines, std::vector<std::string>& out)
{
    for (std::string& line : lines) {
        BlankLineBreaks(line);
        out.push_back(std::move(line));
    }
    lines.clear();
}

enum class TextBytes { kAscii, kUtf8, kOther8Bit };

// What a text's bytes prove it is. No UTF-8 character spans lines: its
// bytes are never CR or LF.
TextBytes KindOfText(const std::vector<std::string>& lines)
{
    TextBytes kind = TextBytes::kAscii;
    for (const std::string& line : lines) {
        const bool eightBit =
            std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (!eightBit) {
            continue;
        }
        if (!IsUtf8(line)) {
            return TextBytes::kOther8Bit;
        }
        kind = TextBytes::kUtf8;
    }
    return kind;
}

// Text whose charset its label leaves to the reader's default, US-ASCII
// (RFC 2045 section 5.2): plain or HTML text without a charset parameter.
bool IsTextWithoutCharset(std::string_view contentType)
{
    const MimeFieldValue field = MimeFieldValue::Read(contentType);
    return (field.Is("text", "plain") || field.Is("text", "html")) && field.FindParameter("charset") == nullptr;
}

bool IsBlanks(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsBlankOrTab);
}

using Delimiter = MimeEntity::Delimiter;

}  // namespace

MimeEntity::Delimiter MimeEntity::DelimiterOf(std::string_view line, std::string_view boundary)
{
    if (line.size() < kDashes.size() + boundary.size() || !line.starts_with(kDashes) ||
        line.compare(kDashes.size(), boundary.size(), boundary) != 0) {
        return Delimiter::kNone;
    }
    const std::string_view rest = line.substr(kDashes.size() + boundary.size());
    if (IsBlanks(rest)) {
        return Delimiter::kOpen;
    }
    return rest.starts_with(kDashes) && IsBlanks(rest.substr(kDashes.size())) ? Delimiter::kClose : Delimiter::kNone;
}

namespace {

// A nested boundary whose delimiter lines an enclosing multipart would
// take for its own (the same boundary, or that one and "--"): readers
// split such a mail each their own way.
bool ClashesWith(std::string_view boundary, const std::vector<std::string>& enclosing)
{
    const std::string open = std::string(kDashes) + std::string(boundary);
    const std::string close = open + std::string(kDashes);
    return std::any_of(enclosing.begin(), enclosing.end(), [&](const std::string& outer) {
        return MimeEntity::DelimiterOf(open, outer) != Delimiter::kNone ||
               MimeEntity::DelimiterOf(close, outer) != Delimiter::kNone;
    });
}

}  // namespace

MimeEntity::MimeEntity(std::vector<std::string> headerLines, std::vector<std::string> bodyLines)
{
    FromLines(std::move(headerLines), std::move(bodyLines));
}

void MimeEntity::FromLines(std::vector<std::string> headerLines, std::vector<std::string> bodyLines)
{
    std::vector<std::string> openBoundaries;
    FromLinesAtDepth(std::move(headerLines), std::move(bodyLines), 0, openBoundaries, true);
}

void MimeEntity::FromLinesAtDepth(std::vector<std::string> headerLines, std::vector<std::string> bodyLines,
                                  size_t depth, std::vector<std::string>& openBoundaries, bool runsToEnd)
{
    ReadPartHeader(headerLines, depth, openBoundaries);
    m_bodyAsRead = true;
    if (m_boundary.empty()) {
        m_bodyLines = std::move(bodyLines);
        return;
    }
    openBoundaries.push_back(m_boundary);
    ParseBodyAtDepth(std::move(bodyLines), depth, openBoundaries, runsToEnd);
    openBoundaries.pop_back();
}

void MimeEntity::ReadPartHeader(const std::vector<std::string>& headerLines, size_t depth,
                                const std::vector<std::string>& openBoundaries)
{
    ParseHeaders(headerLines);
    if (m_multipart && (m_boundary.empty() || m_rivalBoundary || ClashesWith(m_boundary, openBoundaries))) {
        m_wellFormed = false;
        m_boundary.clear();
    }
    if (!m_boundary.empty() && depth >= kMaxNestingDepth) {
        m_boundary.clear();  // too deep: the body stays as it is, delimiters included
    }
}

std::string_view MimeEntity::LineAsRead(std::string_view line)
{
    return StripCrLfEnds(line);
}

void MimeEntity::ParseHeaders(const std::vector<std::string>& lines)
{
    // A name read here replaces what the entity held under it before; several
    // fields of one name within these lines are all kept, in their order.
    if (!lines.empty()) {
        m_readOrder = true;
    }
    // The fields held before stand first; those of a name read here go once
    // all are read, so a header of many names costs no more than its size.
    const size_t held = m_headers.size();
    std::unordered_set<std::string> readNames;  // in lower case, when fields were held
    auto addField = [&](HeaderField field) {
        if (held > 0) {
            readNames.insert(ToLower(field.name));
        }
        m_headers.push_back(std::move(field));
        return m_headers.size() - 1;
    };
    // The field the lines belong to: none before the first field and after
    // a line that is none.
    std::optional<size_t> current;
    bool readType = false;
    for (const std::string& rawLine : lines) {
        const std::string_view line = StripCrLfEnds(rawLine);
        const bool continuation =
            line.find(':') == std::string_view::npos || line.empty() || HeaderFieldLine::IsContinuation(line);
        if (continuation) {
            if (!current) {
                continue;
            }
            HeaderField& field = m_headers[*current];
            field.value.append(kLineEnd).append(line);
            field.lines.emplace_back(line);
        } else {
            current.reset();
            const std::optional<HeaderFieldLine::Field> read = HeaderFieldLine::Read(line);
            if (!read) {
                continue;  // not a field: neither it nor its folds are kept
            }
            // A field with an empty value is the sender's as well: it goes out as it came.
            const std::string_view rest = read->value;
            const size_t valueStart = std::min(rest.find_first_not_of(kLeadingBlanks), rest.size());
            current = addField({std::string(read->name), std::string(rest.substr(valueStart)), {std::string(line)}});
        }
        readType = readType || EqualsNoCase(m_headers[*current].name, kContentType);
    }
    if (!readNames.empty()) {
        const auto heldEnd = m_headers.begin() + static_cast<std::ptrdiff_t>(held);
        const auto kept = std::remove_if(m_headers.begin(), heldEnd, [&](const HeaderField& field) {
            return readNames.contains(ToLower(field.name));
        });
        m_headers.erase(kept, heldEnd);
    }
    if (readType) {
        ParseBoundary(FindHeader(kContentType)->value);
    }
}

void MimeEntity::ParseBoundary(std::string_view contentType)
{
    const MimeFieldValue field = MimeFieldValue::Read(contentType);
    const std::string* boundary = field.IsMultipart() ? field.FindParameter("boundary") : nullptr;
    m_boundary = boundary != nullptr ? *boundary : std::string();
    m_mediaType = ToLower(field.GetType() + "/" + field.GetSubtype());
    m_multipart = field.IsMultipart();
    // Readers that take another of two boundaries split the mail elsewhere.
    m_rivalBoundary = m_multipart && field.HasRivalValues("boundary");
}

void MimeEntity::ParseBody(const std::vector<std::string>& lines)
{
    std::vector<std::string> openBoundaries = {m_boundary};
    ParseBodyAtDepth(lines, 0, openBoundaries, true);
}

void MimeEntity::ParseBodyAtDepth(std::vector<std::string> lines, size_t depth,
                                  std::vector<std::string>& openBoundaries, bool runsToEnd)
{
    bool inside = false;
    bool closed = false;
    // Room for a short part at once: a part grown line by line is moved
    // again at each doubling.
    constexpr size_t kFewLines = 64;
    std::vector<std::string> partLines;
    for (std::string& rawLine : lines) {
        const std::string_view line = StripCrLfEnds(rawLine);
        // Whole mails pass through here: move each line instead of copying
        // it, and only once the delimiter check on the view has said where
        // it goes (taking it first made the composer about 14% slower).
        const auto take = [&] { return line.size() == rawLine.size() ? std::move(rawLine) : std::string(line); };
        if (closed) {
            // Everything after the close delimiter is the epilogue, a
            // delimiter line among it too: readers take no part from there.
            m_epilogue.push_back(take());
            continue;
        }
        const Delimiter delimiter = DelimiterOf(line, m_boundary);
        if (delimiter == Delimiter::kNone) {
            (inside ? partLines : m_bodyLines).push_back(take());
            continue;
        }
        if (inside) {
            AddReadPart(FromPartLines(std::move(partLines), depth + 1, openBoundaries, false));
        }
        partLines.clear();
        partLines.reserve(kFewLines);
        inside = true;
        closed = delimiter == Delimiter::kClose;
        // The delimiter line goes out as it came, its blanks included.
        if (closed) {
            m_closeDelimiter = take();
        } else {
            m_delimiters.push_back(take());
        }
    }
    // A mail cut off before its close delimiter still keeps its last part.
    if (inside && !closed && !partLines.empty()) {
        AddReadPart(FromPartLines(std::move(partLines), depth + 1, openBoundaries, runsToEnd));
    } else if (inside && !closed) {
        m_delimiters.pop_back();  // written again before the next part added
    }
    // Without a part, readers show the text each their own way; so they do
    // a nested multipart that an enclosing delimiter ends before its own
    // close delimiter (RFC 2046 forbids it). Only the end of the data may
    // end a multipart whose close delimiter never came.
    m_wellFormed = m_wellFormed && !m_parts.empty() && (closed || runsToEnd);
}

void MimeEntity::AddReadPart(MimeEntity part)
{
    m_wellFormed = m_wellFormed && part.m_wellFormed;
    m_parts.push_back(std::move(part));
}

std::string MimeEntity::DelimiterLine(size_t part) const
{
    if (part < m_delimiters.size() && !m_delimiters[part].empty()) {
        return m_delimiters[part];
    }
    return std::string(kDashes) + m_boundary;
}

std::string MimeEntity::CloseDelimiterLine() const
{
    return m_closeDelimiter ? *m_closeDelimiter : std::string(kDashes) + m_boundary + std::string(kDashes);
}

MimeEntity MimeEntity::FromPartLines(std::vector<std::string> lines, size_t depth,
                                     std::vector<std::string>& openBoundaries, bool runsToEnd)
{
    MimeEntity part;
    if (lines.empty()) {
        part.m_separator = false;  // two delimiters in a row: nothing between them
        return part;
    }
    size_t headerCount = 0;
    // A part whose first line is no field has no header: its text begins
    // at once.
    const bool header = LooksLikeHeaderField(lines.front());
    while (header && headerCount < lines.size() && !lines[headerCount].empty()) {
        ++headerCount;
    }
    const bool hasEmptyLine = headerCount < lines.size() && lines[headerCount].empty();
    part.m_separator = hasEmptyLine;
    std::vector<std::string> headerLines(std::make_move_iterator(lines.begin()),
                                         std::make_move_iterator(lines.begin() + headerCount));
    const size_t bodyStart = hasEmptyLine ? headerCount + 1 : headerCount;
    lines.erase(lines.begin(), lines.begin() + bodyStart);
    part.FromLinesAtDepth(std::move(headerLines), std::move(lines), depth, openBoundaries, runsToEnd);
    return part;
}

MimeEntity::HeaderFields::iterator MimeEntity::FindHeader(std::string_view name)
{
    return std::find_if(m_headers.begin(), m_headers.end(),
                        [&](const HeaderField& field) { return EqualsNoCase(field.name, name); });
}

MimeEntity::HeaderFields::const_iterator MimeEntity::FindHeader(std::string_view name) const
{
    return std::find_if(m_headers.begin(), m_headers.end(),
                        [&](const HeaderField& field) { return EqualsNoCase(field.name, name); });
}

MimeEntity::HeaderFields::iterator MimeEntity::PlaceForNewName(std::string_view name)
{
    if (m_readOrder) {
        return m_headers.end();
    }
    return std::find_if(m_headers.begin(), m_headers.end(),
                        [&](const HeaderField& field) { return LessNoCase(name, field.name); });
}

void MimeEntity::ReplaceHeader(std::string_view name, std::vector<HeaderField> fields)
{
    const auto first = FindHeader(name);
    const std::string storedName = first != m_headers.end() ? first->name : std::string(name);
    size_t at = static_cast<size_t>(first - m_headers.begin());
    if (first != m_headers.end()) {
        m_headers.erase(std::remove_if(first, m_headers.end(),
                                       [&](const HeaderField& field) { return EqualsNoCase(field.name, name); }),
                        m_headers.end());
    } else {
        at = static_cast<size_t>(PlaceForNewName(name) - m_headers.begin());
    }
    for (HeaderField& field : fields) {
        if (field.lines.empty()) {
            field.name = storedName;
        }
    }
    m_headers.insert(m_headers.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(fields.begin()),
                     std::make_move_iterator(fields.end()));
}

void MimeEntity::SetHeader(std::string_view name, std::string_view value)
{
    if (!FoldedField(name, value)) {
        throw EmailException("MimeEntity::SetHeader - the " + std::string(name) +
                             " field has a line that cannot be folded within " + std::to_string(kMaxLineLength) +
                             " bytes");
    }
    std::vector<HeaderField> fields;
    fields.push_back({std::string(name), HeaderValueWithoutBreaks(value), {}});
    ReplaceHeader(name, std::move(fields));
}

std::string MimeEntity::GetHeader(std::string_view name)
{
    const auto found = FindHeader(name);
    if (found != m_headers.end()) {
        return found->value;
    }
    m_headers.insert(PlaceForNewName(name), HeaderField{std::string(name), std::string(), {}});
    return {};
}

void MimeEntity::AddPart(MimeEntity part)
{
    if (m_boundary.empty()) {
        return;
    }
    if (part.m_readOrder && !m_readOrder) {
        TakeHeadersInTheirOrder(part);
    } else {
        TakeNonMimeHeaders(part);
    }
    m_parts.push_back(std::move(part));
    m_delimiters.resize(m_parts.size() - 1);
    m_delimiters.emplace_back();
}

void MimeEntity::TakeNonMimeHeaders(MimeEntity& part)
{
    HeaderFields kept;
    std::vector<std::vector<HeaderField>> moved;  // by name, in the order met
    for (HeaderField& field : part.m_headers) {
        if (!IsNonMimeHeader(field.name)) {
            kept.push_back(std::move(field));
            continue;
        }
        auto group = std::find_if(moved.begin(), moved.end(), [&](const std::vector<HeaderField>& fields) {
            return EqualsNoCase(fields.front().name, field.name);
        });
        if (group == moved.end()) {
            group = moved.emplace(moved.end());
        }
        group->push_back(std::move(field));
    }
    part.m_headers = std::move(kept);
    for (std::vector<HeaderField>& fields : moved) {
        const std::string name = fields.front().name;
        ReplaceHeader(name, std::move(fields));
    }
}

void MimeEntity::TakeHeadersInTheirOrder(MimeEntity& part)
{
    HeaderFields own;
    for (HeaderField& field : m_headers) {
        const bool replaced = IsNonMimeHeader(field.name) && part.FindHeader(field.name) != part.m_headers.end();
        if (!replaced) {
            own.push_back(std::move(field));
        }
    }
    HeaderFields merged;
    HeaderFields kept;
    bool placed = false;
    for (HeaderField& field : part.m_headers) {
        if (IsNonMimeHeader(field.name)) {
            merged.push_back(std::move(field));
            continue;
        }
        if (!placed) {
            merged.insert(merged.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
            placed = true;
        }
        kept.push_back(std::move(field));
    }
    if (!placed) {
        merged.insert(merged.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    m_headers = std::move(merged);
    part.m_headers = std::move(kept);
    m_readOrder = true;
}

bool MimeEntity::IsMultipartMixed()
{
    return MimeFieldValue::Read(GetHeader(kContentType)).Is("multipart", "mixed");
}

void MimeEntity::SetDefaultHeaders()
{
    // The composer never encodes: a label it adds must say what the text
    // already is, and a label the mail has stays with its bytes.
    if (!HasValue(kContentType)) {
        const TextBytes bytes = KindOfText(m_bodyLines);
        SetHeader(kContentType, bytes == TextBytes::kAscii  ? kAsciiContentType
                                : bytes == TextBytes::kUtf8 ? kUtf8ContentType
                                                            : kUnknown8BitContentType);
        if (!HasValue(kTransferEncoding)) {
            SetHeader(kTransferEncoding, bytes == TextBytes::kAscii ? k7Bit : k8Bit);
        }
    } else if (!HasValue(kTransferEncoding)) {
        LabelCharset();
    }
    // The sender's own, whatever it says, goes out as it came.
    if (!HasValue(kMimeVersion)) {
        SetHeader(kMimeVersion, "1.0");
    }
}

void MimeEntity::LabelCharset()
{
    const std::string contentType = FindHeader(kContentType)->value;
    if (!IsTextWithoutCharset(contentType)) {
        return;
    }
    // Seven-bit text is what the label already says.
    const TextBytes bytes = KindOfText(m_bodyLines);
    if (bytes == TextBytes::kAscii) {
        return;
    }
    const size_t end = contentType.find_last_not_of(" \t\r\n;");
    SetHeader(kContentType, contentType.substr(0, end == std::string::npos ? 0 : end + 1) +
                                (bytes == TextBytes::kUtf8 ? kUtf8Charset : kUnknown8BitCharset));
    SetHeader(kTransferEncoding, k8Bit);
}

bool MimeEntity::HasValue(std::string_view name) const
{
    const auto found = FindHeader(name);
    return found != m_headers.end() && HasText(found->value);
}

bool MimeEntity::IsBase64() const
{
    const auto found = FindHeader(kTransferEncoding);
    return found != m_headers.end() && EqualsNoCase(Trim(found->value, kLeadingBlanks).ToString(), "base64");
}

void MimeEntity::AppendBodyLines(std::vector<std::string>& out) const
{
    // Each line under the writer's rule (SMTPLineWriter), a CR or LF inside
    // it a blank.
    // A received part's lines are its bytes: only the composer's own
    // Base64 is wrapped.
    const bool wrap = !m_bodyAsRead && IsBase64();
    for (const std::string& line : m_bodyLines) {
        if (!wrap || line.size() <= kBase64LineLength) {
            out.push_back(line);
            BlankLineBreaks(out.back());
            continue;
        }
        for (size_t start = 0; start < line.size(); start += kBase64LineLength) {
            out.push_back(line.substr(start, kBase64LineLength));
            BlankLineBreaks(out.back());
        }
    }
}

void MimeEntity::AppendBodyText(std::string& out) const
{
    const bool wrap = !m_bodyAsRead && IsBase64();
    for (const std::string& line : m_bodyLines) {
        const std::string_view text(line);
        if (!wrap || text.size() <= kBase64LineLength) {
            SMTPLineWriter::AppendLine(out, text);
            continue;
        }
        for (size_t start = 0; start < text.size(); start += kBase64LineLength) {
            SMTPLineWriter::AppendLine(out, text.substr(start, kBase64LineLength));
        }
    }
}

void MimeEntity::AppendHeaderLines(std::vector<std::string>& out) const
{
    for (const HeaderField& field : m_headers) {
        if (!field.lines.empty()) {
            for (size_t i = 0; i < field.lines.size(); ++i) {
                AppendReceivedLine(out, field.lines[i], i == 0);
            }
            continue;
        }
        // Each line of a folded field is a line of its own.
        const std::string written = WrittenField(field.name, field.value);
        size_t start = 0;
        for (size_t end = written.find(kLineEnd); end != std::string::npos; end = written.find(kLineEnd, start)) {
            out.push_back(written.substr(start, end - start));
            start = end + kLineEnd.size();
        }
        out.push_back(written.substr(start));
    }
}

void MimeEntity::ToLines(std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines) const
{
    AppendHeaderLines(headerLines);
    if (m_separator) {
        bodyLines.emplace_back();
    }
    AppendBodyLines(bodyLines);
    if (m_boundary.empty()) {
        return;
    }
    for (size_t part = 0; part < m_parts.size(); ++part) {
        bodyLines.push_back(DelimiterLine(part));
        BlankLineBreaks(bodyLines.back());
        m_parts[part].ToLines(bodyLines, bodyLines);
    }
    bodyLines.push_back(CloseDelimiterLine());
    BlankLineBreaks(bodyLines.back());
    AppendCleanLines(m_epilogue, bodyLines);
}

void MimeEntity::TakeLines(std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines)
{
    AppendHeaderLines(headerLines);
    if (m_separator) {
        bodyLines.emplace_back();
    }
    if (m_bodyAsRead) {
        MoveCleanLines(m_bodyLines, bodyLines);
    } else {
        AppendBodyLines(bodyLines);
        m_bodyLines.clear();
    }
    if (m_boundary.empty()) {
        return;
    }
    for (size_t part = 0; part < m_parts.size(); ++part) {
        bodyLines.push_back(DelimiterLine(part));
        BlankLineBreaks(bodyLines.back());
        m_parts[part].TakeLines(bodyLines, bodyLines);
    }
    bodyLines.push_back(CloseDelimiterLine());
    BlankLineBreaks(bodyLines.back());
    MoveCleanLines(m_epilogue, bodyLines);
}

std::string MimeEntity::ToString() const
{
    std::string text;
    std::vector<std::string> headerLines;
    AppendHeaderLines(headerLines);
    for (const std::string& line : headerLines) {
        text.append(line).append(kLineEnd);
    }
    if (m_separator) {
        text.append(kLineEnd);
    }
    AppendBodyText(text);
    if (m_boundary.empty()) {
        return text;
    }
    for (size_t part = 0; part < m_parts.size(); ++part) {
        SMTPLineWriter::AppendLine(text, DelimiterLine(part));
        text.append(m_parts[part].ToString());
    }
    SMTPLineWriter::AppendLine(text, CloseDelimiterLine());
    for (const std::string& line : m_epilogue) {
        SMTPLineWriter::AppendLine(text, line);
    }
    return text;
}

void MimeEntity::SetBody(std::string_view text)
{
    m_bodyLines = SplitLines(text);
}

bool MimeEntity::IsNonMimeHeader(std::string_view name)
{
    for (std::string_view mimeHeader : kMimeHeaders) {
        if (EqualsNoCase(name, mimeHeader)) {
            return false;
        }
    }
    return true;
}
