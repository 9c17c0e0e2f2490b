#pragma once
// The replay of a session to the MTA on a new connection: the session's
// handshake lines, recorded once and kept across its mails, the AUTH
// exchange the MTA accepted (kept for the connection's life), then the
// envelope lines of the mail to deliver (the mail's transaction keeps
// those). Each MTA reply is checked in order; the replies never reach the
// client. With PIPELINING the envelope goes in groups, one write each:
// MAIL, RCPT and RSET lines and the one line after them (DATA); AUTH and
// its answers always go alone. A secret line is never logged.
//
// A plain value owned by one session thread.

#include "engine/MTAConnection.h"
#include "engine/SMTPReplayRecord.h"

#include <optional>
#include <span>
#include <string>
#include <vector>


class SMTPReplay {
public:
    void RecordHandshake(SMTPRecordedLine line) { m_handshake.push_back(std::move(line)); }
    // The last handshake line must not be replayed (refused, or answered by
    // the gateway itself).
    void ForgetLastHandshake() { m_handshake.pop_back(); }
    // A greeting the MTA accepted later in the session replaces the
    // handshake: the MTA's session is the one it began.
    void ReplaceHandshake(SMTPRecordedLine line) { m_handshake.assign(1, std::move(line)); }
    const std::vector<SMTPRecordedLine>& GetHandshake() const { return m_handshake; }
    // The AUTH exchange the MTA accepted, replayed after the handshake; held
    // in memory only, and never logged.
    void RecordLogin(std::vector<SMTPRecordedLine> lines) { m_login = std::move(lines); }
    const std::vector<SMTPRecordedLine>& GetLogin() const { return m_login; }

    // The handshake lines on a connection that has just greeted, then the
    // accepted AUTH exchange; true when the MTA's last reply to the
    // handshake offers PIPELINING. Throws SMTPChannelException
    // when the MTA refuses a line, the socket's exceptions when it fails.
    bool ReplayHandshake(MTAConnection& mta) const;
    // The envelope lines, each reply checked; throws as ReplayHandshake. An
    // envelope that ends in a DATA the MTA refuses gives that refusal, the
    // MTA's verdict on the mail, instead. DATA passes on 354 alone: any
    // other reply that is no refusal throws, so no line of the mail follows.
    [[nodiscard]] static std::optional<MTAConnection::Reply> ReplayEnvelope(
        MTAConnection& mta, std::span<const SMTPRecordedLine> envelope, bool pipelining);

private:
    // One recorded handshake line and the MTA's whole reply to it; true
    // when the reply accepted it and offers PIPELINING.
    bool ReplayHandshakeLine(MTAConnection& mta, const SMTPRecordedLine& line) const;
    // The accepted AUTH exchange: a 334 before each answer, a 235 at the
    // end; throws SMTPChannelException otherwise.
    void ReplayLogin(MTAConnection& mta) const;
    // No value when the reply to DATA lets the data go; the refusal when it
    // is the MTA's verdict on the mail (the envelope's last line, no 421);
    // throws otherwise.
    static std::optional<MTAConnection::Reply> DataRefusal(const MTAConnection::Reply& reply, bool last);
    static void SendEnvelopeGroup(MTAConnection& mta, std::span<const SMTPRecordedLine> envelope, size_t from,
                                  size_t end, const std::string& lastCode);
    // The line must be the last of its group.
    static bool EndsGroup(const SMTPRecordedLine& line);
    // The line may end a group that others began.
    static bool MayCloseGroup(const SMTPRecordedLine& line);
    static bool IsSecretEnvelopeLine(const SMTPRecordedLine& line, const std::string& lastCode);

    std::vector<SMTPRecordedLine> m_handshake;
    std::vector<SMTPRecordedLine> m_login;
};
