#pragma once
// Which command verbs of a client the gateway relays to the MTA: RFC 5321's
// own, the ones the session handles itself (AUTH, STARTTLS, BDAT, XCLIENT,
// XFORWARD: SMTPVerb) and the keywords of the extensions the client's last
// EHLO reply showed. Any other line is no command the MTA offered: the
// gateway answers it, so a credential sent blindly, or any other text,
// never reaches an MTA as a command (nor its log).
//
// A plain value owned by one session thread.

#include "engine/SMTPCommand.h"

#include <string>
#include <string_view>
#include <vector>

class SMTPKnownVerbs {
public:
    // A new EHLO (or HELO) reply as the client sees it: its lines after the
    // first name the extensions offered; what an earlier reply offered goes.
    void Shown(const std::vector<std::string>& replyLines);

    [[nodiscard]] bool IsKnown(const SMTPCommand& command) const;

private:
    std::vector<std::string> m_offered;
};
