#pragma once
// The MTA side of one proxy session: the connection to the site's MTA (the
// relay) and the session's handshake lines, which a new connection is given
// again. The session's dialogue (SMTPChannel) asks it for each exchange and
// decides what the client hears; this class decides which connection
// carries the exchange: the open one, a new one with the handshake and the
// accepted envelope replayed, or, for the delivery, the one kept since DATA
// or a new one with the whole recorded session replayed.
//
// Until a mail's data went out the MTA holds nothing that a new connection
// cannot be given again, so a connection that fails, closes or says 421
// while the client sends its envelope (or pauses between mails) is replaced
// and the command sent again, once; the client never hears of it. A command
// the MTA does not answer in time is another matter: the MTA's state is
// unknown, so that connection is closed (QUIT where it can go), the
// command is never sent again, and the client hears of it at once.
//
// With the replay on, the connection stays open after DATA, idle with the
// envelope the MTA accepted, for at most the keep time (0: closed at DATA).
// A verdict in that time delivers the mail on it; a refusal or deferral
// resets it (RSET). A kept connection that fails before the end of data went
// out is closed and the mail goes once on a new one with the full replay;
// once the end of data went out, nothing is tried again, so no mail reaches
// the MTA twice. An MTA that speaks before the end of data went out (its
// reply comes only after that end) is not given the mail again either: the
// delivery fails, and the client keeps the mail. A connection that carried
// its last mail gives way to a new one, handshake replayed, for the
// client's next envelope. A stop's bound
// (SMTPSessionLimits) ends a delivery that has not sent its end of data yet:
// the MTA is told QUIT where it can be and holds nothing of the mail.
//
// Failures never throw out of here: an exchange that found no working MTA
// returns no reply, its reason in GetFailure(), and leaves no connection
// open.
//
// A plain object owned by one session thread.

#include "engine/MTAConnection.h"
#include "engine/SMTPReplay.h"
#include "engine/SMTPReplayRecord.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwk {
class IContext;
}
struct SMTPTransaction;

class RelaySession {
public:
    using Reply = MTAConnection::Reply;

    // How a delivery ended.
    struct Delivery {
        enum class Outcome {
            // The end of data went out; reply is the MTA's answer to it. Or
            // the MTA refused DATA itself; reply is that refusal.
            kReplied,
            // No MTA could be reached for the replay.
            kUnreachable,
            // The MTA failed or refused on the way (failure says how); the
            // connection is closed.
            kFailed,
            // A stop's bound came before the end of data went out: the MTA
            // holds nothing of the mail; the connection is closed.
            kStopped,
        };
        Outcome outcome = Outcome::kFailed;
        Reply reply;
        std::string failure;
    };

    // The context gives the mail id that the log lines name; the replay is
    // the session's (SMTPSession), which records it.
    RelaySession(const fwk::IContext& context, const SMTPReplay& replay);

    RelaySession(const RelaySession&) = delete;
    RelaySession& operator=(const RelaySession&) = delete;

    void SetTarget(const std::string& host, const std::string& port) { m_mta.SetTarget(host, port); }
    void SetTimeout(int milliseconds) { m_mta.SetTimeout(milliseconds); }
    void SetDataDoneTimeout(int milliseconds) { m_mta.SetDataDoneTimeout(milliseconds); }
    void SetReplay(bool useReplay, int keepTimeMs);
    const std::string& GetHost() const { return m_mta.GetHost(); }
    const std::string& GetGreeting() const { return m_mta.GetGreeting(); }

    // A new client: the unavailable mark cleared.
    void StartSession();
    // Connects for the session; a failure (a stop's bound among them) sets
    // the unavailable mark.
    void Connect();
    bool IsUnavailable() const { return m_unavailable; }

    // The line on the open connection and the MTA's whole reply.
    [[nodiscard]] std::optional<Reply> Exchange(const std::string& line, bool secret);
    // A handshake line (HELO, EHLO, a line before them) as Exchange, except
    // that one the MTA did not answer in time is a command's time-out: a
    // Warning names it, and IsUnanswered says so until the next line.
    [[nodiscard]] std::optional<Reply> Handshake(const std::string& line, bool secret);
    bool IsUnanswered() const { return m_unanswered; }
    // A command before the mail's data went out, accepted the lines of the
    // mail the MTA took so far. Should the connection turn out closed or
    // failed, or answer 421 (the MTA ended it: its idle time-out, a
    // restart), a new one with the handshake and accepted replayed takes the
    // line, once. No reply when that failed too, and none, the connection
    // closed and the line never sent again, when the MTA did not answer it
    // in time.
    [[nodiscard]] std::optional<Reply> Command(const std::string& line, bool secret,
                                               std::span<const SMTPRecordedLine> accepted);
    // At DATA: keeps the connection across the judging, or ends it.
    void KeepOrQuit();
    // A refused or deferred mail leaves the kept connection without its
    // envelope; a connection that cannot say so is closed.
    void ResetKept();
    // Sends the mail, on the kept connection or after a replay, up to the
    // MTA's reply to its end of data. A reply to DATA that is neither 354
    // nor a refusal is a failure of the MTA: the mail is not sent, and not
    // tried again; so is a DATA the kept connection does not answer in time,
    // and a reply (or a close) before the end of data went out: the end of
    // data is never sent after it, so no reply but the one to the end of
    // data passes for the MTA's verdict.
    Delivery Deliver(const SMTPTransaction& mail, std::string_view bodyText);
    // After a delivery: a connection that carried its last mail gives way
    // to a new one, its handshake replayed.
    void RenewWorn();
    // Ends the connection (QUIT when the MTA awaits a command).
    void Close() { m_mta.Close(); }

    const std::string& GetFailure() const { return m_failure; }

private:
    enum class KeptSend { kSent, kGone, kRefused, kBroken, kGivenUp };

    // The mail on the connection kept since DATA, up to its end of data;
    // kGone, with that connection closed, when it is gone or failed before
    // the end of data went out; kRefused, with the refusal, when the MTA
    // refused DATA; kBroken, with the reply, when it answered DATA with
    // neither 354 nor a refusal; kGivenUp, the failure kept and never tried
    // again, when it did not answer DATA in time or spoke before the end of
    // the data. Throws StopBoundReached.
    KeptSend SendOnKept(const SMTPTransaction& mail, std::string_view bodyText, Reply& refusal);
    // After the kept connection's 354.
    KeptSend SendDataOnKept(const SMTPTransaction& mail, std::string_view bodyText);
    // The kept connection failed before the end of data: closed, kGone.
    KeptSend KeptFailed(const std::string& failure);
    // The mail up to its end of data: no value once that went out, else how
    // the delivery ended. Throws StopBoundReached.
    std::optional<Delivery> SendUpToEndOfData(const SMTPTransaction& mail, std::string_view bodyText);
    // A new connection with the recorded session on it, up to the MTA's 354;
    // no value when the mail may go on it, else how the delivery ended (the
    // MTA's refusal of DATA among them). Throws StopBoundReached.
    std::optional<Delivery> Replay(const std::vector<SMTPRecordedLine>& envelope);
    void SendData(const SMTPTransaction& mail, std::string_view bodyText);
    // A new connection, the handshake and accepted replayed on it, in place
    // of the open one; false, with none open, when the MTA cannot be reached
    // or refuses a line.
    bool Replace(std::span<const SMTPRecordedLine> accepted);
    // One exchange with the MTA: its reply, or what kept it away.
    struct Attempt {
        enum class Kind { kReply, kTimedOut, kLost, kStopped };
        Kind kind;
        Reply reply;
        std::string failure;
    };
    Attempt Try(const std::string& line, bool secret);
    // No reply: the connection closed and the reason kept.
    std::nullopt_t Failed(std::string what);
    // The MTA did not take the line or answer it within the MTA time-out:
    // as Failed, the reason naming the line and the time-out.
    std::nullopt_t TimedOut(const std::string& line, bool secret);
    // A command's time-out: TimedOut, with a Warning that names it.
    std::nullopt_t CommandTimedOut(const std::string& line, bool secret);
    // The command on a connection that has just replaced the open one.
    std::optional<Reply> CommandOnNew(const std::string& line, bool secret);
    Delivery DeliveryFailed(std::string what);
    // A stop's bound ended the delivery before its end of data.
    Delivery DeliveryStopped(const char* what);
    // The MTA's refusal of DATA: its verdict on the mail, passed on as it came.
    Delivery DataRefused(Reply refusal);
    int EmailId() const;

    const fwk::IContext& m_context;
    MTAConnection m_mta;
    const SMTPReplay& m_replay;
    bool m_useReplay = false;
    int m_keepTimeMs = 0;
    bool m_unavailable = false;
    bool m_unanswered = false;
    std::string m_failure;
};
