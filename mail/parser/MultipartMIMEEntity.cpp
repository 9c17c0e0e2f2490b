/*
 * Cuts a multipart body into parts as its lines stream past. An opening delimiter ends the current
 * part and starts a new header; the empty line after that header applies the content fields and
 * asks the subclass for an entity, which gets the following lines until the next delimiter. Lines
 * outside a part are dropped.
 */
#include "mail/parser/MultipartMIMEEntity.h"

#include "mail/AsciiCase.h"

namespace MailParser {

namespace {

constexpr std::string_view kDigestPartType = "message/rfc822";

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// "--" + boundary (+ "--" when closing) exactly, in the first n characters.
bool IsDelimiter(std::string_view line, std::string_view boundary, bool closing)
{
    // For the boundary "ab" the length must be 4, or 6 when closing, so no line matches both forms
    // and a longer boundary that begins with "ab" does not match. The check also keeps the indexes
    // below within the line.
    const size_t length = boundary.size() + (closing ? 4 : 2);
    if (line.size() != length || line[0] != '-' || line[1] != '-') {
        return false;
    }
    if (line.compare(2, boundary.size(), boundary) != 0) {
        return false;
    }
    return !closing || (line[length - 2] == '-' && line[length - 1] == '-');
}

}  // namespace

MultipartMIMEEntity::MultipartMIMEEntity(const MIMEEntityHeader& entityHeader) : MIMEEntity(entityHeader)
{
    if (const std::string* boundary = header.contentType.FindParameter("boundary")) {
        m_boundary = *boundary;
    }
}

MultipartMIMEEntity::~MultipartMIMEEntity() = default;

void MultipartMIMEEntity::ProcessLine(std::string_view line)
{
    // Trailing blanks and tabs do not count, but a line never trims to
    // nothing: the first character always stays.
    size_t length = line.size();
    while (length > 1 && IsBlankOrTab(line[length - 1])) {
        --length;
    }
    const std::string_view trimmed = line.substr(0, length);
    // Delimiters are tested before the line goes to the part, so this boundary also ends a nested
    // multipart that was never closed.
    if (IsDelimiter(trimmed, m_boundary, true)) {
        EndPart();
        m_state = State::Done;
        OnPartsEnd();
        return;
    }
    if (IsDelimiter(trimmed, m_boundary, false)) {
        EndPart();
        m_state = State::PartHeader;
        m_partHeader = std::make_unique<MIMEEntityHeader>();
        return;
    }
    switch (m_state) {
    case State::Preamble:
    case State::Done:
        return;
    case State::PartBody:
        if (m_partEntity) {
            m_partEntity->ProcessLine(line);
        }
        return;
    case State::PartHeader:
        (void)m_partHeader->ParseLine(line);
        if (line.empty()) {
            StartPartBody();
        }
        return;
    }
}

void MultipartMIMEEntity::StartPartBody()
{
    m_state = State::PartBody;
    const bool digest = EqualsNoCase(header.contentType.subtype, "digest");
    m_partHeader->ApplyContentFields(digest ? kDigestPartType : kDefaultContentType);
    const size_t depth = GetNestingDepth() + 1;
    // Only nested multiparts are capped: inside a multipart at depth 4096 a text part can still
    // get an entity, while a multipart would be at 4097 and gets none.
    if (m_partHeader->contentType.IsMultipart() && depth > kMaxNestingDepth) {
        return;  // too deep: the part's lines are dropped
    }
    m_partEntity = CreatePartEntity(*m_partHeader);
    if (m_partEntity) {
        m_partEntity->SetNestingDepth(depth);
    }
}

void MultipartMIMEEntity::End()
{
    if (m_state == State::Done) {
        return;
    }
    EndPart();
    m_state = State::Done;
    OnPartsEnd();
}

void MultipartMIMEEntity::EndPart()
{
    // The entity hears End before it is destroyed. A part cut off within its header has no entity
    // yet and just goes away.
    if (m_state == State::PartBody && m_partEntity) {
        m_partEntity->End();
    }
    if (m_state == State::PartHeader || m_state == State::PartBody) {
        m_partEntity.reset();
        m_partHeader.reset();
    }
}

}  // namespace MailParser
