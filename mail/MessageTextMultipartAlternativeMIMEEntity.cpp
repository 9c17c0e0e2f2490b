/*
 * Holds plain text back because HTML may still follow, and lets HTML through at once. A flag set
 * by the first HTML part, and not reset afterwards, steers all three methods. Plain, HTML, HTML,
 * plain thus gives two HTML reports and nothing else.
 */
#include "mail/MessageTextMultipartAlternativeMIMEEntity.h"

MessageTextMultipartAlternativeMIMEEntity::MessageTextMultipartAlternativeMIMEEntity(
    const MailParser::MIMEEntityHeader& entityHeader, IMessagePartProcessor& receiver,
    IMessageTextMIMEEntityFactory& factory)
    : MessageTextMultipartMIMEEntity(entityHeader, receiver, factory)
{
}

void MessageTextMultipartAlternativeMIMEEntity::OnPlainPart(std::string_view decodedBytes, std::string_view charset,
                                                            std::u16string_view text)
{
    if (m_htmlSeen) {
        return;
    }
    // Copies are needed: the caller's views point into strings that live only as long as its call.
    m_heldParts.push_back(HeldPart{std::string(decodedBytes), std::string(charset), std::u16string(text)});
}

void MessageTextMultipartAlternativeMIMEEntity::OnHtmlPart(std::string_view decodedBytes, std::string_view charset,
                                                           std::u16string_view text)
{
    if (!m_htmlSeen) {
        m_htmlSeen = true;
        m_heldParts.clear();
    }
    m_receiver.OnHtmlPart(decodedBytes, charset, text);
}

void MessageTextMultipartAlternativeMIMEEntity::OnPartsEnd()
{
    if (m_htmlSeen) {
        return;
    }
    for (const HeldPart& part : m_heldParts) {
        m_receiver.OnPlainPart(part.decodedBytes, part.charset, part.text);
    }
}
