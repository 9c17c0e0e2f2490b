#include "mail/MimePartWalk.h"

#include "framework/StringUtils.h"
#include "mail/HeaderFieldLine.h"

#include <vector>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDashes = "--";

using Delimiter = MimeEntity::Delimiter;

class Walker {
public:
    explicit Walker(MimePartWalk::Visitor& visitor) : m_visitor(visitor) {}

    void Run(std::string_view rawMail);

private:
    // Where the reading of the part under way stands; kNone: no part is
    // (a multipart's preamble or epilogue).
    enum class Phase { kNone, kFirstLine, kHeader, kBody };

    void ReadLine(std::string_view line);
    // A delimiter of an open multipart: the parts inside it end, and it
    // opens its next part or closes.
    bool TakeDelimiter(std::string_view line);
    // The header read: the part opens a multipart of its own, or its body
    // follows.
    void EndHeader();
    void StartBody(MimeEntity header);
    void AddBodyLine(std::string_view line);
    // byOwnDelimiter: the innermost multipart's own delimiter ends the part,
    // which it keeps even when empty; an enclosing delimiter or the end of
    // the data ends a part only when it had a line.
    void EndPart(bool byOwnDelimiter);

    MimePartWalk::Visitor& m_visitor;
    // The boundaries of the open multiparts, outermost first; the part
    // under way belongs to the innermost.
    std::vector<std::string> m_boundaries;
    // The innermost has read its close delimiter: the rest is its epilogue.
    bool m_innermostClosed = false;
    Phase m_phase = Phase::kNone;
    std::vector<std::string> m_headerLines;
    MimeEntity m_header;
    bool m_wanted = false;
    std::string m_body;
};

void Walker::Run(std::string_view rawMail)
{
    size_t position = 0;
    std::string_view line;
    while (NextLine(rawMail, position, line) && !line.empty()) {
        m_headerLines.emplace_back(line);
    }
    EndHeader();
    if (m_boundaries.empty()) {
        // A mail of one part: its body as received.
        while (NextLine(rawMail, position, line)) {
            AddBodyLine(line);
        }
    } else {
        while (NextLine(rawMail, position, line)) {
            ReadLine(MimeEntity::LineAsRead(line));
        }
    }
    EndPart(false);
}

void Walker::ReadLine(std::string_view line)
{
    if (TakeDelimiter(line)) {
        return;
    }
    switch (m_phase) {
    case Phase::kNone:
        return;
    case Phase::kFirstLine:
        // A part whose first line is no field has no header.
        if (HeaderFieldLine::Read(line)) {
            m_headerLines.emplace_back(line);
            m_phase = Phase::kHeader;
            return;
        }
        StartBody(MimeEntity());
        if (!line.empty()) {
            AddBodyLine(line);
        }
        return;
    case Phase::kHeader:
        if (line.empty()) {
            EndHeader();
        } else {
            m_headerLines.emplace_back(line);
        }
        return;
    case Phase::kBody:
        AddBodyLine(line);
        return;
    }
}

bool Walker::TakeDelimiter(std::string_view line)
{
    if (!line.starts_with(kDashes)) {
        return false;
    }
    for (size_t level = 0; level < m_boundaries.size(); ++level) {
        const bool innermost = level + 1 == m_boundaries.size();
        if (innermost && m_innermostClosed) {
            return false;
        }
        const Delimiter delimiter = MimeEntity::DelimiterOf(line, m_boundaries[level]);
        if (delimiter == Delimiter::kNone) {
            continue;
        }
        EndPart(innermost);
        m_boundaries.resize(level + 1);
        m_innermostClosed = delimiter == Delimiter::kClose;
        m_phase = m_innermostClosed ? Phase::kNone : Phase::kFirstLine;
        return true;
    }
    return false;
}

void Walker::EndHeader()
{
    MimeEntity header;
    header.ReadPartHeader(m_headerLines, m_boundaries.size(), m_boundaries);
    m_headerLines.clear();
    if (header.GetBoundary().empty()) {
        StartBody(std::move(header));
        return;
    }
    m_boundaries.push_back(header.GetBoundary());
    m_innermostClosed = false;
    m_phase = Phase::kNone;
}

void Walker::StartBody(MimeEntity header)
{
    m_header = std::move(header);
    m_wanted = m_visitor.Wants(m_header);
    m_body.clear();
    m_phase = Phase::kBody;
}

void Walker::AddBodyLine(std::string_view line)
{
    if (!m_wanted) {
        return;
    }
    const size_t start = m_body.size();
    m_body.append(line);
    BlankLineBreaks(m_body, start);
    m_body.append(kLineEnd);
}

void Walker::EndPart(bool byOwnDelimiter)
{
    switch (m_phase) {
    case Phase::kNone:
        return;
    case Phase::kFirstLine:
        if (!byOwnDelimiter) {
            m_phase = Phase::kNone;
            return;
        }
        StartBody(MimeEntity());
        break;
    case Phase::kHeader:
        EndHeader();  // a multipart with no line of body has no part
        if (m_phase != Phase::kBody) {
            return;
        }
        break;
    case Phase::kBody:
        break;
    }
    m_phase = Phase::kNone;
    if (m_wanted) {
        m_visitor.OnPart(m_header, std::move(m_body));
    }
    m_body.clear();
}

}  // namespace

void MimePartWalk::Walk(std::string_view rawMail, Visitor& visitor)
{
    Walker(visitor).Run(rawMail);
}
