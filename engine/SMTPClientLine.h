#pragma once
// One command line of an SMTP client as the session read it, parsed once:
// the reader gives it, the dialogue acts on it, and a replay sends it again
// as it was kept, so no one reads its text a second time. The lines a
// session keeps for a replay (the handshake, the accepted AUTH, the
// envelope) are these values too.
//
// A plain value owned by one session thread.

#include "engine/SMTPCommand.h"

#include <string>
#include <string_view>

struct SMTPClientLine {
    // What a secret line is logged as, on either side of the proxy.
    static constexpr const char* kSecretLogText = "AUTH ...";

    // CRs inside turned into blanks: what the proxy reads and relays.
    std::string text;
    // No command (kOther without a word) for an answer to a challenge.
    SMTPCommand command;
    // The line answers the MTA's 334 challenge.
    bool answersChallenge = false;
    // An AUTH line or the answer to a 334 challenge: never logged.
    bool secret = false;

    // The line as the client sent it, without its line end. A CR left
    // inside must not become a line end at the MTA: it turns into a blank.
    static SMTPClientLine Read(std::string raw, bool answersChallenge);

    const char* LogText() const { return secret ? kSecretLogText : text.c_str(); }

    friend bool operator==(const SMTPClientLine& line, std::string_view text) { return line.text == text; }
};
