#pragma once
// What the MTA's 250 reply to the client's EHLO (or HELO) offers the
// client, as the gateway shows it. Show drops the extensions the proxy
// cannot pass on: it reads line by line, sends no TLS and takes the mail in
// itself, and XCLIENT and XFORWARD are offered to the gateway as the MTA's
// trusted peer, never to its clients. Of an AUTH line it keeps only the
// mechanisms the proxy can carry (with the replay on, those a new MTA
// connection can be given again: PLAIN and LOGIN), and drops the line when
// none is left. A line that is no extension line (SMTPExtensionLine) goes
// too. The first line names the MTA's host and is shown as it came, never
// read as an extension. Keywords and mechanisms know no case.
//
// The offer then answers what the client may do: use an AUTH mechanism
// (only one it was shown), and send a command line of what length
// (SMTPLineLimit, from the extensions the MTA announced). A new reply
// offers anew; HELO's reply offers no mechanism.
//
// A plain value owned by one session thread.

#include "engine/SMTPCommand.h"
#include "engine/SMTPKnownVerbs.h"
#include "engine/SMTPLineLimit.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SMTPExtensionLine;

class SMTPExtensionOffer {
public:
    // Stands in for a dropped last line, so that the reply still ends.
    static constexpr const char* kDroppedLastExtension = "250 HELP";

    // The lines of the MTA's 250 reply as the client sees them; what they
    // offer is the client's from now on.
    [[nodiscard]] std::vector<std::string> Show(const std::vector<std::string>& replyLines, bool useReplay);
    // One line of the reply after its first as the client sees it; nothing
    // when it goes (SMTPExtensionLine reads no extension in it, or one the
    // proxy cannot pass on).
    static std::optional<std::string> FilterExtension(const std::string& line, bool useReplay);

    // The AUTH command names a mechanism of the reply shown last.
    [[nodiscard]] bool IsOffered(const SMTPCommand& command) const;
    // The verb is RFC 5321's, the session's own, or an extension the last
    // reply shown offered: a line the gateway may relay.
    [[nodiscard]] bool IsKnown(const SMTPCommand& command) const { return m_knownVerbs.IsKnown(command); }
    // The longest line, CR LF included, the command may take; saslAnswer
    // for a line that answers a challenge.
    [[nodiscard]] size_t LineLimit(SMTPVerb verb, bool saslAnswer) const { return m_lineLimit.For(verb, saslAnswer); }
    // The mechanism's exchange can be given again to a new MTA connection:
    // its answers hold no fresh challenge's response.
    static bool IsReplayable(std::string_view mechanism);

private:
    static std::optional<std::string> FilterMechanisms(const SMTPExtensionLine& line, bool useReplay);
    static bool MayCarry(std::string_view mechanism, bool useReplay);
    // Keeps the mechanisms of the AUTH lines as shown.
    void NoteOfferedMechanisms(const std::vector<std::string>& shownLines);

    SMTPLineLimit m_lineLimit;
    SMTPKnownVerbs m_knownVerbs;
    std::vector<std::string> m_offeredMechanisms;
};
