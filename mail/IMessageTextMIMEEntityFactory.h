#pragma once
// Makes the body handler of a MIME entity found while extracting a mail's
// text: a text part, a multipart or a multipart/alternative. Used on the
// parser's thread only.

#include "mail/IMessagePartProcessor.h"
#include "mail/parser/MIMEEntity.h"

#include <memory>

class IMessageTextMIMEEntityFactory {
public:
    virtual ~IMessageTextMIMEEntityFactory() = default;

    // enclosing is none for the message's top entity. The new entity
    // reports its text to receiver, which must outlive it.
    virtual std::unique_ptr<MailParser::MIMEEntity> CreateEntity(const MailParser::MIMEEntityHeader& header,
                                                                 const MailParser::MIMEEntity* enclosing,
                                                                 IMessagePartProcessor& receiver) = 0;
};
