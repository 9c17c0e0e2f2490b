#pragma once
// Which lines of an SMTP client may hold credentials, so that the session's
// reader logs them as "AUTH ..." and a replay never logs them: the answer
// to the MTA's 334 challenge, and every line after an AUTH until one reads
// as a command again. The reader's own state, which nothing else of the
// session reads; a new connection makes a new value.
//
// A plain value owned by one session thread.

#include "engine/SMTPClientLine.h"
#include "engine/SMTPExtensionOffer.h"

class SMTPCredentialMask {
public:
    // The MTA's last reply was its 334 challenge: the client's next line
    // answers it.
    void ChallengeMade() { m_answerDue = true; }
    bool IsAnswerDue() const { return m_answerDue; }
    // Marks the line just read as secret or not, and moves past it; the
    // offer tells a command from a credential.
    void Mask(SMTPClientLine& line, const SMTPExtensionOffer& offer);

private:
    bool m_answerDue = false;
    // An AUTH command came and no line since read as a command.
    bool m_afterAuth = false;
};
