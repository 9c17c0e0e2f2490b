#pragma once
// The replay of a session to the MTA on a new connection: the session's
// handshake lines, recorded once and kept across its mails, then the
// envelope lines of the mail to deliver (the mail's transaction keeps
// those). Each MTA reply is checked in order; the replies never reach the
// client. With PIPELINING the envelope goes in groups, one write each:
// MAIL, RCPT and RSET lines and the one line after them (DATA); AUTH and
// its answers always go alone. A secret line is never logged.
//
// A plain value owned by one session thread.

#include "engine/SMTPReplayRecord.h"

#include <span>
#include <string>
#include <vector>

class MTAConnection;

class SMTPReplay {
public:
    // A new session: no handshake yet.
    void Clear() { m_handshake.clear(); }
    void RecordHandshake(SMTPRecordedLine line) { m_handshake.push_back(std::move(line)); }
    // The last handshake line must not be replayed (refused, or answered by
    // the gateway itself).
    void ForgetLastHandshake() { m_handshake.pop_back(); }
    const std::vector<SMTPRecordedLine>& GetHandshake() const { return m_handshake; }

    // The handshake lines on a connection that has just greeted; true when
    // the MTA's last reply offers PIPELINING. Throws SMTPChannelException
    // when the MTA refuses a line, the socket's exceptions when it fails.
    bool ReplayHandshake(MTAConnection& mta) const;
    // The envelope lines, each reply checked; throws as ReplayHandshake.
    static void ReplayEnvelope(MTAConnection& mta, std::span<const SMTPRecordedLine> envelope, bool pipelining);

private:
    // One recorded handshake line and the MTA's whole reply to it; true
    // when the reply accepted it and offers PIPELINING.
    bool ReplayHandshakeLine(MTAConnection& mta, const SMTPRecordedLine& line) const;
    static void SendEnvelopeGroup(MTAConnection& mta, std::span<const SMTPRecordedLine> envelope, size_t from,
                                  size_t end, const std::string& lastCode);
    // The line must be the last of its group.
    static bool EndsGroup(const SMTPRecordedLine& line);
    // The line may end a group that others began.
    static bool MayCloseGroup(const SMTPRecordedLine& line);
    static bool IsSecretEnvelopeLine(const SMTPRecordedLine& line, const std::string& lastCode);

    std::vector<SMTPRecordedLine> m_handshake;
};
