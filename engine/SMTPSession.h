#pragma once
// What an SMTP session keeps for the whole client connection, beside the
// mail under way (SMTPTransaction): a new connection makes a new value,
// assigned whole, and neither RSET nor the end of a mail touches it. The
// HELO argument and the MTA's acceptance of the client's AUTH live in the
// session's context (IContext::NewSession), where the filters read them.
//
// A plain value owned by one session thread.

#include "engine/SMTPExtensionOffer.h"
#include "engine/SMTPReplay.h"

struct SMTPSession {
    // The handshake lines and the accepted AUTH exchange with its lines:
    // each later MTA connection is given them again (RelaySession).
    SMTPReplay replay;
    // What the client's last EHLO reply offered: the AUTH mechanisms and
    // the length of each command line.
    SMTPExtensionOffer offer;
    // Refused recipients and MTA refusals: at the limit the session ends.
    int failures = 0;
};
