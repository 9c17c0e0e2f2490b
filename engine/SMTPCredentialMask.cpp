#include "engine/SMTPCredentialMask.h"

void SMTPCredentialMask::Mask(SMTPClientLine& line, const SMTPExtensionOffer& offer)
{
    m_answerDue = false;
    // A line that reads as a command, not as a credential, ends the masking.
    if (offer.IsKnown(line.command)) {
        m_afterAuth = line.command.GetVerb() == SMTPVerb::kAuth;
    }
    line.secret = line.answersChallenge || m_afterAuth;
}
