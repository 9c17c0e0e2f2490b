/*
 * Routes a mail by its header: the subject is reported first, then a MIME mail gets a tree of
 * entities that report its texts, while the body of any other mail is gathered here and reported
 * as one plain part. CreateEntity serves both the root and, through the factory reference it hands
 * out, each nested part. The receiver's OnEnd comes last.
 */
#include "mail/MessageTextParser.h"

#include "mail/AsciiCase.h"
#include "mail/CharsetConversion.h"
#include "mail/EncodedWords.h"
#include "mail/MessageTextMultipartAlternativeMIMEEntity.h"
#include "mail/MessageTextSingleMIMEEntity.h"

MessageTextParser::MessageTextParser(IMessageTextProcessor& receiver) : m_receiver(receiver) {}

void MessageTextParser::OnHeaderEnd()
{
    if (const MailParser::HeaderField* subject = m_header.Find("subject")) {
        std::string charset;
        if (MailParser::HeaderField* type = m_header.Find("content-type")) {
            (void)type->StripComments();
            MailParser::ContentTypeField field;
            field.Parse(type->value);
            if (const std::string* declared = field.FindParameter("charset")) {
                charset = *declared;
            }
        }
        const std::u16string decoded = DecodeEncodedWords(charset, subject->GetUnfoldedValue());
        m_receiver.OnSubject(subject->value, decoded);
    }
    if (MailParser::IsMimeMessage(m_header)) {
        const MailParser::MIMEEntityHeader entityHeader(m_header);
        m_entity = CreateEntity(entityHeader, nullptr, m_receiver);
    }
}

void MessageTextParser::OnBodyLine(std::string_view line)
{
    m_body.append(line);
    m_body.append("\r\n");
}

void MessageTextParser::OnBodyEnd()
{
    const std::string charset = m_receiver.GetDefaultCharset();
    // Latin-1 gives each byte a character of its own, so a body with no known charset still yields
    // text.
    const std::u16string text = charset.empty() ? DecodeLatin1(m_body) : ConvertToUnicode(charset, m_body, false);
    // The charset name stays empty even when the default was used.
    m_receiver.OnPlainPart(m_body, {}, text);
}

void MessageTextParser::End()
{
    // The base class goes first so that text reported while it ends still precedes OnEnd.
    MessageParser::End();
    m_receiver.OnEnd();
}

std::unique_ptr<MailParser::MIMEEntity> MessageTextParser::CreateEntity(const MailParser::MIMEEntityHeader& header,
                                                                        const MailParser::MIMEEntity* enclosing,
                                                                        IMessagePartProcessor& receiver)
{
    if (!header.contentType.IsMultipart()) {
        return std::make_unique<MessageTextSingleMIMEEntity>(header, receiver);
    }
    // MIME subtype names ignore case, and other multiparts, mixed or unknown, take the general
    // class below.
    if (EqualsNoCase(header.contentType.subtype, "alternative")) {
        return std::make_unique<MessageTextMultipartAlternativeMIMEEntity>(header, receiver, *this);
    }
    return std::make_unique<MessageTextMultipartMIMEEntity>(header, receiver, *this);
}
