#pragma once
// The body handler of one non-multipart entity while a mail's text is
// extracted. Whether the part counts as text is decided once, from its
// header: text/plain or text/html, not an attachment, in a known transfer
// encoding. A text part collects its lines and, at its end, is decoded and
// reported to the receiver. Used on the parser's thread only.

#include "mail/IMessagePartProcessor.h"
#include "mail/parser/MIMEEntity.h"

#include <string>

class MessageTextSingleMIMEEntity : public MailParser::MIMEEntity {
public:
    enum class Kind {
        NotText = 0,
        Plain = 1,
        Html = 2,
    };

    // The receiver must outlive the entity.
    MessageTextSingleMIMEEntity(const MailParser::MIMEEntityHeader& entityHeader, IMessagePartProcessor& receiver);

    void ProcessLine(std::string_view line) override;
    void End() override;

private:
    static Kind DecideKind(const MailParser::MIMEEntityHeader& entityHeader);

    IMessagePartProcessor& m_receiver;
    const Kind m_kind;
    std::string m_body;  // each line followed by CR LF
};
