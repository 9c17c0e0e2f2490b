#pragma once
// A multipart/alternative while a mail's text is extracted: once any HTML
// part has come (nested ones included), only HTML is passed on; plain parts
// are held and passed on at the end of the multipart only when no HTML came.
// Used on the parser's thread only.

#include "mail/MessageTextMultipartMIMEEntity.h"

#include <string>
#include <vector>

class MessageTextMultipartAlternativeMIMEEntity : public MessageTextMultipartMIMEEntity {
public:
    MessageTextMultipartAlternativeMIMEEntity(const MailParser::MIMEEntityHeader& entityHeader,
                                              IMessagePartProcessor& receiver, IMessageTextMIMEEntityFactory& factory);

    void OnPlainPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) override;
    void OnHtmlPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) override;

protected:
    // Runs again when the close delimiter comes again, and then passes the
    // held parts on again: the fingerprint counts them twice.
    void OnPartsEnd() override;

private:
    struct HeldPart {
        std::string decodedBytes;
        std::string charset;
        std::u16string text;
    };

    bool m_htmlSeen = false;
    std::vector<HeldPart> m_heldParts;
};
