#pragma once
// The body handler of one MIME entity: it receives the entity's body lines
// (without line ends) and then End. Subclasses decide what happens to the
// text. Owned by its parser or enclosing multipart, on one thread.

#include "mail/parser/MIMEEntityHeader.h"

#include <string_view>

namespace MailParser {

class MIMEEntity {
public:
    explicit MIMEEntity(const MIMEEntityHeader& entityHeader) : header(entityHeader) {}
    MIMEEntity(const MIMEEntity&) = delete;
    MIMEEntity& operator=(const MIMEEntity&) = delete;
    virtual ~MIMEEntity() = default;

    virtual void ProcessLine(std::string_view line) = 0;
    virtual void End() = 0;

    // How many multiparts enclose this entity; set by the enclosing one.
    size_t GetNestingDepth() const { return m_nestingDepth; }
    void SetNestingDepth(size_t depth) { m_nestingDepth = depth; }

    MIMEEntityHeader header;

private:
    size_t m_nestingDepth = 0;
};

}  // namespace MailParser
