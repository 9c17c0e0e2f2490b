#pragma once
// One mail of an SMTP session: its envelope as the MTA accepted it (the
// lines a replay sends), the lines of the mail being received, the counters
// that belong to it and, once judged, its verdict. A new mail is a new value (assigned whole at
// RSET and after a verdict), so nothing of one mail can reach the next; what
// lasts the connection is the SMTPSession's.
//
// A plain value owned by one session thread.

#include "engine/SMTPReplayRecord.h"
#include "engine/Verdict.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct SMTPTransaction {
    // The envelope lines in order: never RSET or QUIT, never a line the relay
    // check or the MTA refused.
    std::vector<SMTPRecordedLine> envelope;
    // Where the AUTH exchange under way began in the envelope; once the MTA
    // accepts it, the exchange is the session's (TakeLogin).
    std::optional<size_t> authStart;
    // The recipients the MTA accepted.
    int recipients = 0;
    // The mail's header lines as they go to the MTA.
    std::vector<std::string> headerLines;
    // The empty line after the header came: a mail sent without one goes
    // out without one.
    bool headerEnded = false;
    // The body as lines, only when the report-spam part rewrote the mail;
    // otherwise the mail's own text is the body.
    std::optional<std::vector<std::string>> rewrittenBody;
    // Consecutive empty lines in the envelope and in the mail.
    int emptyEnvelopeLines = 0;
    int emptyBodyLines = 0;
    // The mail's bytes read so far, line ends included; past the size limit
    // the rest of its data is read and dropped.
    size_t size = 0;
    bool oversized = false;
    // The pipeline's verdict, from the end of data on; until then a blank
    // one, whose description is empty.
    Verdict verdict;

    // Keeps a line the client sent in the envelope as the proxy read it:
    // DATA without any argument, as it goes to the MTA.
    void Record(const SMTPClientLine& line);
    // Counts the envelope's consecutive empty lines; true at the limit, where
    // a client that sends nothing of use is let go.
    [[nodiscard]] bool CountEmptyLine(const SMTPClientLine& line);
    // The MTA accepted a MAIL of this mail.
    [[nodiscard]] bool HasSender() const;
    // Forgets the envelope line of a command the MTA refused (a refused step
    // of an AUTH exchange takes the whole exchange with it), so that a
    // replay sends only what the MTA accepted.
    void ForgetRefusedLine();
    // Takes the AUTH exchange the MTA has just accepted out of the envelope:
    // it belongs to the connection, not to this mail.
    [[nodiscard]] std::vector<SMTPRecordedLine> TakeLogin();

private:
    // Where the exchange under way (or the last line alone) begins.
    size_t ExchangeStart() const;
};
