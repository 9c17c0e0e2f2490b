#pragma once
// A multipart entity while a mail's text is extracted: its parts' entities
// come from the factory and report their text to this entity's own
// IMessagePartProcessor face, which passes it on to the receiver. So every
// part, at any depth, reports through the multiparts that enclose it,
// innermost first. Used on the parser's thread only.

#include "mail/IMessagePartProcessor.h"
#include "mail/IMessageTextMIMEEntityFactory.h"
#include "mail/parser/MultipartMIMEEntity.h"

class MessageTextMultipartMIMEEntity : public MailParser::MultipartMIMEEntity, public IMessagePartProcessor {
public:
    // The receiver and the factory must outlive the entity.
    MessageTextMultipartMIMEEntity(const MailParser::MIMEEntityHeader& entityHeader, IMessagePartProcessor& receiver,
                                   IMessageTextMIMEEntityFactory& factory);

    void OnPlainPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) override;
    void OnHtmlPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) override;
    std::string GetDefaultCharset() override;

protected:
    std::unique_ptr<MailParser::MIMEEntity> CreatePartEntity(const MailParser::MIMEEntityHeader& partHeader) override;
    void OnPartsEnd() override;

    IMessagePartProcessor& m_receiver;

private:
    IMessageTextMIMEEntityFactory& m_factory;
};
