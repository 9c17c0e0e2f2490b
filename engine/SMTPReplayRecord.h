#pragma once
// The client lines an SMTP session keeps so that, after a clean verdict, it
// can replay the session to the MTA on a new connection: the handshake lines
// (kept for the whole connection, across RSET) and the envelope lines of the
// mail being received (MAIL, RCPT, AUTH and the rest, in order; never RSET or
// QUIT, and never a line the relay check refused).
//
// A plain value owned by one session thread.

#include <string>
#include <vector>

struct SMTPReplayRecord {
    std::vector<std::string> handshake;
    std::vector<std::string> envelope;

    void Clear()
    {
        handshake.clear();
        envelope.clear();
    }
};
