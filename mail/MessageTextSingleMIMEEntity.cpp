/*
 * Turns one leaf part into at most one report. The kind fixed at construction gates both later
 * steps, so a part that is not text stores no lines and reports nothing. For the others, End
 * undoes the transfer encoding over the whole body, then converts the resulting bytes to UTF-16
 * and reports both forms.
 */
#include "mail/MessageTextSingleMIMEEntity.h"

#include "mail/AsciiCase.h"
#include "mail/CharsetConversion.h"

MessageTextSingleMIMEEntity::MessageTextSingleMIMEEntity(const MailParser::MIMEEntityHeader& entityHeader,
                                                         IMessagePartProcessor& receiver)
    : MIMEEntity(entityHeader), m_receiver(receiver), m_kind(DecideKind(entityHeader))
{
}

MessageTextSingleMIMEEntity::Kind MessageTextSingleMIMEEntity::DecideKind(
    const MailParser::MIMEEntityHeader& entityHeader)
{
    // Bytes in an unknown encoding cannot be decoded, so even text/plain is passed over then.
    if (entityHeader.transferEncoding == MailParser::TransferEncoding::Unknown ||
        entityHeader.contentDisposition.disposition == MailParser::Disposition::Attachment) {
        return Kind::NotText;
    }
    const MailParser::ContentTypeField& type = entityHeader.contentType;
    if (!EqualsNoCase(type.type, "text")) {
        return Kind::NotText;
    }
    if (EqualsNoCase(type.subtype, "plain")) {
        return Kind::Plain;
    }
    if (EqualsNoCase(type.subtype, "html")) {
        return Kind::Html;
    }
    // Other text subtypes, text/calendar for one, end here too.
    return Kind::NotText;
}

void MessageTextSingleMIMEEntity::ProcessLine(std::string_view line)
{
    if (m_kind == Kind::NotText) {
        return;
    }
    m_body.append(line);
    m_body.append("\r\n");
}

void MessageTextSingleMIMEEntity::End()
{
    if (m_kind == Kind::NotText) {
        return;
    }
    const std::string decoded = MailParser::DecodeTransferEncoding(header.transferEncoding, m_body);
    const std::string* declared = header.contentType.FindParameter("charset");
    // The default is asked for only when the parameter is missing; one declared empty is used as
    // it is.
    const std::string charset = declared != nullptr ? *declared : m_receiver.GetDefaultCharset();
    const std::u16string text = ConvertToUnicode(charset, decoded, true);
    if (m_kind == Kind::Plain) {
        m_receiver.OnPlainPart(decoded, charset, text);
    } else {
        m_receiver.OnHtmlPart(decoded, charset, text);
    }
}
