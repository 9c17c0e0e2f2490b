#pragma once
// A multipart body: finds the delimiter lines of its boundary, collects each
// part's header and hands the part's body to the entity that
// CreatePartEntity returns (a nested multipart included). Each level costs
// a few stack frames per line; the cap lies far above the nesting a mail's
// 800 parsed lines hold at three lines a level, yet stays small enough for
// a session thread's stack. Parts nested deeper get no entity. Used by one
// thread.

#include "mail/parser/MIMEEntity.h"

#include <memory>
#include <string>

namespace MailParser {

class MultipartMIMEEntity : public MIMEEntity {
public:
    enum class State { Preamble = 0, PartHeader = 1, PartBody = 2, Done = 3 };

    static constexpr size_t kMaxNestingDepth = 4096;

    explicit MultipartMIMEEntity(const MIMEEntityHeader& entityHeader);
    ~MultipartMIMEEntity() override;

    void ProcessLine(std::string_view line) override;
    void End() override;

    const std::string& GetBoundary() const { return m_boundary; }

protected:
    // The entity that receives the part's body, or none to drop it.
    virtual std::unique_ptr<MIMEEntity> CreatePartEntity(const MIMEEntityHeader& partHeader) = 0;
    // The close delimiter came, or the body ended.
    virtual void OnPartsEnd() = 0;

private:
    void EndPart();
    void StartPartBody();

    std::string m_boundary;
    State m_state = State::Preamble;
    std::unique_ptr<MIMEEntityHeader> m_partHeader;
    std::unique_ptr<MIMEEntity> m_partEntity;
};

}  // namespace MailParser
