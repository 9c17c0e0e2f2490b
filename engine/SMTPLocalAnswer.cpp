#include "engine/SMTPLocalAnswer.h"

#include "engine/SMTPReplyText.h"

const char* SMTPLocalAnswer::For(const SMTPClientLine& line, const SMTPExtensionOffer& offer,
                                 const SMTPTransaction& mail)
{
    const SMTPCommand& command = line.command;
    switch (command.GetVerb()) {
    case SMTPVerb::kAuth:
        // A mechanism the client was not offered may be one the gateway
        // cannot carry to a later MTA connection.
        return offer.IsOffered(command) ? nullptr : SMTPReplyText::kUnofferedMechanism;
    case SMTPVerb::kBdat:
        // Chunked data would reach the MTA past the filters.
    case SMTPVerb::kStartTls:
        // TLS bytes cannot pass a line proxy, and the EHLO reply hides it.
    case SMTPVerb::kXclient:
    case SMTPVerb::kXforward:
        // The MTA trusts the gateway's address with these: relayed, any
        // client could pose as another address or a logged-in user.
        return SMTPReplyText::kNotImplementedReply;
    case SMTPVerb::kUnreadable:
        return SMTPReplyText::kUnreadableReply;
    case SMTPVerb::kOther:
        // An answer to a challenge is no command. Any other line the MTA
        // did not offer could carry a secret to the MTA's log.
        return line.answersChallenge || offer.IsKnown(command) ? nullptr : SMTPReplyText::kUnreadableReply;
    case SMTPVerb::kMail:
        // An address the gateway cannot read must not reach the MTA, which
        // might read it otherwise than the filters.
        return command.GetPath() ? nullptr : SMTPReplyText::kBadSender;
    case SMTPVerb::kRcpt:
        if (!command.GetPath() || command.GetPath()->IsNull()) {
            return SMTPReplyText::kBadRecipient;
        }
        // Without a sender a replacing MTA connection would take it: after
        // a MAIL the MTA refused or left unanswered, say.
        return mail.HasSender() ? nullptr : SMTPReplyText::kNoSender;
    default:
        return nullptr;
    }
}
