#pragma once
// How long a client's command line may be: 512 octets with its CR LF, more
// where an extension the MTA announced in its EHLO reply makes room: AUTH
// and the answers to its challenges take 12288, MAIL and RCPT the room of
// the parameters of SIZE, DSN, AUTH, 8BITMIME and SMTPUTF8. A longer line
// is answered by the gateway and never relayed: the MTA would refuse or cut
// it, and a cut line can be read otherwise than the gateway read it.
//
// A plain value owned by one session thread.

#include "engine/SMTPCommand.h"
#include "framework/net/SMTPLineLength.h"

#include <cstddef>
#include <string>
#include <vector>

class SMTPLineLimit {
public:
    static constexpr size_t kCommandLine = SMTPLineLength::kCommandLine;
    static constexpr size_t kAuthLine = 12288;

    // The lines of the MTA's 250 reply to EHLO (or HELO): what it offers.
    void Announced(const std::vector<std::string>& replyLines);
    // The longest line, CR LF included, the command may take; saslAnswer
    // for a line that answers a challenge.
    [[nodiscard]] size_t For(SMTPVerb verb, bool saslAnswer) const;

private:
    size_t m_mailRoom = 0;
    size_t m_rcptRoom = 0;
    bool m_auth = false;
};
