#pragma once
// The gateway's own reply to a client command it never relays, by the
// command's verb, what the session's EHLO reply offered and the mail under
// way: a MAIL or RCPT whose address cannot be read, a RCPT before the MTA
// accepted a MAIL, an AUTH mechanism not offered, commands
// that would carry the mail or the client's identity past the filters, a
// verb neither RFC 5321's nor offered. Every other command goes to the MTA.
//
// Pure functions, safe from any thread.

#include "engine/SMTPClientLine.h"
#include "engine/SMTPExtensionOffer.h"
#include "engine/SMTPTransaction.h"

class SMTPLocalAnswer {
public:
    SMTPLocalAnswer() = delete;

    // The reply, or null when the line goes to the MTA.
    [[nodiscard]] static const char* For(const SMTPClientLine& line, const SMTPExtensionOffer& offer,
                                         const SMTPTransaction& mail);
};
