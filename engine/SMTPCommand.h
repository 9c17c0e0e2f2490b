#pragma once
// One command line of an SMTP client as the proxy reads it. The verb is the
// first word, compared without regard to case after any leading separators,
// so every spelling an MTA would take for MAIL, RCPT, DATA, QUIT or RSET is
// recognised as such ("rcpt to:", "RCPT  TO: <x>", "Rcpt\vTo:<x>"): the
// relay check can never be passed by a spelling the proxy failed to read.
// Words are separated by blanks and by every byte from 0x09 to 0x0D. MAIL
// and RCPT accept separators before and after the colon of "FROM:" and
// "TO:"; when the keyword or the colon is missing the command keeps its verb
// and its argument is the rest of the line, so it is still checked. Their
// argument is read once, by SMTPPath. A line whose verb cannot be read
// cleanly (a NUL anywhere, a control or 8-bit byte in the first word, or a
// known verb glued to punctuation such as "RCPT:TO") is kUnreadable: it is
// refused, never relayed.
//
// A plain value; all functions are pure and safe from any thread.

#include "engine/SMTPPath.h"

#include <optional>
#include <string>
#include <string_view>

enum class SMTPVerb {
    kOther,  // anything else: relayed as it is when the session knows the verb (SMTPKnownVerbs)
    kHelo,
    kEhlo,
    kMail,
    kRcpt,
    kData,
    kBdat,
    kRset,
    kQuit,
    kAuth,
    kStartTls,
    // Only an MTA's trusted peers may send these: they rewrite who the
    // client is in the MTA's eyes.
    kXclient,
    kXforward,
    kUnreadable,
};

class SMTPCommand {
public:
    // Never fails: a line without a known verb is kOther.
    static SMTPCommand Parse(std::string_view line);

    SMTPVerb GetVerb() const { return m_verb; }
    // The first word as the client wrote it.
    const std::string& GetWord() const { return m_word; }
    // MAIL and RCPT: the text after "FROM:" or "TO:"; other verbs: the text
    // after the verb and its separators.
    const std::string& GetArgument() const { return m_argument; }

    // MAIL and RCPT: the address as SMTPPath reads the argument; nothing
    // when it holds none (the gateway then answers 501) and for other verbs.
    const std::optional<SMTPPath>& GetPath() const { return m_path; }

    // The sender or recipient the mail records: the path's mailbox in angle
    // brackets. Nothing without a path.
    [[nodiscard]] std::optional<std::string> ExtractAddress() const;

    // The lower-cased domain the relay check looks up. A path the MTA might
    // route elsewhere than its domain says (a source route "<@a,@b:u@d>", a
    // local part holding "%", "!" or "@", quoted or not) or one followed by
    // a parameter holding an angle bracket gives "", which no local domain
    // equals, so it is refused. Nothing without a path or a domain.
    [[nodiscard]] std::optional<std::string> RecipientDomain() const;
    // The path's parameters hold an angle bracket: a second address.
    [[nodiscard]] bool ParametersHoldAddress() const;

private:
    SMTPCommand(SMTPVerb verb, std::string_view word, std::string argument);

    SMTPVerb m_verb;
    std::string m_word;
    std::string m_argument;
    std::optional<SMTPPath> m_path;
};
