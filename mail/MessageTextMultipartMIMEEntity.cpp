/*
 * Relays each text to the receiver as it arrives and keeps nothing. Requests for a default charset
 * travel the same way outwards. Subclasses change what gets through by overriding the callbacks.
 */
#include "mail/MessageTextMultipartMIMEEntity.h"

MessageTextMultipartMIMEEntity::MessageTextMultipartMIMEEntity(const MailParser::MIMEEntityHeader& entityHeader,
                                                               IMessagePartProcessor& receiver,
                                                               IMessageTextMIMEEntityFactory& factory)
    : MultipartMIMEEntity(entityHeader), m_receiver(receiver), m_factory(factory)
{
}

void MessageTextMultipartMIMEEntity::OnPlainPart(std::string_view decodedBytes, std::string_view charset,
                                                 std::u16string_view text)
{
    m_receiver.OnPlainPart(decodedBytes, charset, text);
}

void MessageTextMultipartMIMEEntity::OnHtmlPart(std::string_view decodedBytes, std::string_view charset,
                                                std::u16string_view text)
{
    m_receiver.OnHtmlPart(decodedBytes, charset, text);
}

std::string MessageTextMultipartMIMEEntity::GetDefaultCharset()
{
    return m_receiver.GetDefaultCharset();
}

std::unique_ptr<MailParser::MIMEEntity> MessageTextMultipartMIMEEntity::CreatePartEntity(
    const MailParser::MIMEEntityHeader& partHeader)
{
    // The entity goes in twice, as the enclosing entity and as the receiver, so the part's calls
    // reach a subclass's overrides.
    return m_factory.CreateEntity(partHeader, this, *this);
}

// Nothing is left to do here, since each text was already passed on.
void MessageTextMultipartMIMEEntity::OnPartsEnd() {}
