#pragma once
// Extracts from a mail, fed line by line, the texts its fingerprint is
// computed from: the decoded subject and the decoded text of each readable
// text part, handed to the receiver (see IMessageTextProcessor). Which parts
// count: a lone text/plain or text/html part that is no attachment; in a
// multipart/alternative only its HTML parts when there is any, else its
// plain parts; in any other multipart every text part at any depth.
// Nothing here fails on malformed text. One parser serves one mail on one
// thread; it does not own the receiver.

#include "mail/IMessageTextMIMEEntityFactory.h"
#include "mail/IMessageTextProcessor.h"
#include "mail/parser/MessageParser.h"

#include <string>

class MessageTextParser : public MailParser::MessageParser, public IMessageTextMIMEEntityFactory {
public:
    explicit MessageTextParser(IMessageTextProcessor& receiver);

    // Ends the message, then calls the receiver's OnEnd.
    void End() override;

    std::unique_ptr<MailParser::MIMEEntity> CreateEntity(const MailParser::MIMEEntityHeader& header,
                                                         const MailParser::MIMEEntity* enclosing,
                                                         IMessagePartProcessor& receiver) override;

protected:
    void OnHeaderEnd() override;
    void OnBodyLine(std::string_view line) override;
    void OnBodyEnd() override;

private:
    IMessageTextProcessor& m_receiver;
    std::string m_body;  // body of a mail without MIME, each line followed by CR LF
};
