#pragma once
// The client lines an SMTP session keeps so that, after a clean verdict, it
// can replay the session to the MTA on a new connection: the handshake lines
// and the accepted AUTH exchange (kept for the whole connection, across
// RSET, by SMTPReplay) and the
// envelope lines of the mail being received (MAIL, RCPT and the rest,
// in order, kept by the mail's SMTPTransaction; never RSET or QUIT, and
// never a line the relay check refused). Each line keeps its secret mark,
// so a replay never logs credentials, and its parsed command, so a replay
// never reads its text again.
//
// Plain values owned by one session thread.

#include "engine/SMTPClientLine.h"

#include <vector>

using SMTPRecordedLine = SMTPClientLine;

struct SMTPReplayRecord {
    std::vector<SMTPRecordedLine> handshake;
    // The AUTH exchange the MTA accepted: the connection's, as the handshake.
    std::vector<SMTPRecordedLine> login;
    std::vector<SMTPRecordedLine> envelope;
};
