#pragma once
// The client lines an SMTP session keeps so that, after a clean verdict, it
// can replay the session to the MTA on a new connection: the handshake lines
// and the accepted AUTH exchange (kept for the whole connection, across
// RSET, by SMTPReplay) and the
// envelope lines of the mail being received (MAIL, RCPT and the rest,
// in order, kept by the mail's SMTPTransaction; never RSET or QUIT, and
// never a line the relay check refused). Each line keeps its secret mark,
// so a replay never logs credentials.
//
// Plain values owned by one session thread.

#include <string>
#include <string_view>
#include <vector>

struct SMTPRecordedLine {
    std::string text;
    // An AUTH line or the answer to a 334 challenge: never logged.
    bool secret = false;

    friend bool operator==(const SMTPRecordedLine& line, std::string_view text) { return line.text == text; }
};

struct SMTPReplayRecord {
    std::vector<SMTPRecordedLine> handshake;
    // The AUTH exchange the MTA accepted: the connection's, as the handshake.
    std::vector<SMTPRecordedLine> login;
    std::vector<SMTPRecordedLine> envelope;
};
