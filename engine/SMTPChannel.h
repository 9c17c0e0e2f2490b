#pragma once
// One SMTP proxy session thread. The listener makes a channel before each
// accept and hands it the accepted connection (Create); the channel then
// runs on a thread of its own that deletes it at the end, and may park in
// the pool (GetPool) to serve the next connection. For each client
// it connects to the site's MTA, greets the client in the MTA's name and
// walks it through the session's states, relaying the handshake and the
// envelope live and refusing recipients the client may not relay to.
//
// The current state is a value; each state has one handler that returns
// the next state, and a handler ends the session (or starts the next mail)
// by throwing one of the SMTPChannelException family. Every transition:
//
//   Welcome          a stop came during the MTA connect (which
//                    it abandons): 421 4.3.2                -> end
//                    relay up: greeting                     -> Handshaking
//                    relay down: 451 (KD)                   -> end
//                    an outside address over its share of
//                    the channels: 421                      -> end
//   Handshaking      MTA answers 250 (the offer shown)      -> CollectEnvelope
//                    MTA answers 421: passed on             -> end
//                    MTA fails: 451, then only QUIT         -> end
//                    the MTA did not answer in time: the
//                    connection closed, 451 4.4.2, then
//                    only QUIT                              -> end
//                    any other reply                        -> Handshaking
//                    a command the gateway answers itself   -> Handshaking,
//                    counted as a refusal            at the limit -> Ending
//                    a third empty line in a row: 421       -> end
//                    MAIL: an envelope command as below; the
//                    MTA accepted it                        -> CollectEnvelope
//                    else                                   -> Handshaking,
//                                                     at the limit -> Ending
//   CollectEnvelope  command relayed, reply passed back     -> CollectEnvelope
//                    HELO or EHLO the MTA accepts: the mail
//                    under way ends, as at RSET              -> CollectEnvelope
//                    refused recipient / MTA refusal        -> CollectEnvelope,
//                                                     at the limit -> Ending
//                    (an address that cannot be read: 501, a RCPT
//                    before an accepted MAIL: 503, never relayed;
//                    <postmaster> is relayed from any client)
//                    the MTA connection is gone: a new one,
//                    the accepted envelope replayed, takes
//                    the command; none: 451 4.4.2           -> CollectEnvelope
//                    the MTA did not answer in time: the
//                    connection closed, the command never
//                    sent again, 451 4.4.2                  -> CollectEnvelope
//                    a third empty line in a row: 421       -> end
//                    DATA answered 354                      -> CollectMail
//                    (replay off) DATA answered otherwise
//                    than 354 or a refusal: 451, the MTA
//                    connection closed                      -> CollectEnvelope
//                    (replay off) DATA refused or deferred:
//                    the MTA's reply, an error row          -> CollectEnvelope
//                    DATA without an accepted MAIL: 503     -> CollectEnvelope
//                    (replay on) DATA without an accepted
//                    recipient: 554, an error row           -> CollectEnvelope
//   CollectMail      past the size limit: read to its end and
//                    dropped, "552 5.3.4", an error row     -> CollectEnvelope
//   CollectMail      clean: delivered, the MTA's reply passed
//                    back; 250 -> CollectEnvelope (next mail), else -> end
//                    spam: 554 (or "250 ok"); grey listed: 451; the MTA
//                    failing on the way: 451; then only QUIT -> end
//                    a stop's bound before the end of data
//                    went out: 421, an error row            -> end
//   Ending           QUIT or RSET only                      (always throws)
//   any state        QUIT: "221 bye" at once -> end; RSET answered 250
//                    -> CollectEnvelope (a new mail), else the reply
//                    (or 451 4.4.2), then only QUIT        -> end
//   (after "then only QUIT" and in Ending any other line is answered
//   "421 4.7.0 closing connection" before the close)
//
// Every client line is bounded: a command line over what the offer allows
// gets "500 5.5.2 Line too long" and goes no further, a line longer than
// the socket takes ends the session ("552 5.3.4" in the data, else
// "500 5.5.2"), and a line must end within the client time-out ("421 4.4.2
// timeout"). A bare CR inside a command line becomes a blank, so the MTA
// finds no line end the proxy did not see. Lines that may hold credentials
// (after an AUTH, until a line reads as a command again) are logged as
// "AUTH ...". An AUTH the MTA accepted lasts the connection: each later MTA
// connection is given the exchange where its mechanism allows (PLAIN,
// LOGIN); an answer to a 334 goes only to the connection that asked for
// it, and when that one is gone the exchange ends with "454 4.7.0".
// STARTTLS, BDAT, XCLIENT, XFORWARD, lines whose verb cannot be read and
// verbs neither RFC 5321's nor offered by the EHLO reply shown ("500
// 5.5.2") are answered by the gateway and never relayed. At shutdown a session waiting for a command is answered
// "421 4.3.2 Service shutting down", and so is one still connecting to the
// MTA for its client (the connect is left); one taking a mail in goes on to its
// verdict, and one delivering keeps its client until the MTA's reply, or,
// when the stop's bound comes before its end of data went out, until it
// has told the client the same 421.
//
// Where the rules live: the EHLO offer in SMTPExtensionOffer, the mail's
// lines and its verdict in SMTPDataPhase, the gateway's own replies in
// SMTPReplyText and the commands it answers itself in SMTPLocalAnswer; which
// lines are masked in SMTPCredentialMask, the reader's own. A line read
// changes nothing: each state's handler acts on it (QUIT, RSET, the records
// a replay sends). What lasts the connection is in SMTPSession, the mail
// under way in SMTPTransaction (each a new value when its time comes); which
// MTA connection carries each exchange, and the replay, in RelaySession; the
// process-wide limits and shutdown in SMTPSessionLimits; the settings a
// session reads, and when, in SMTPSessionSettings. A verdict's rows
// (VerdictRecorder) are in the database before the client hears it.
//
// Thread safety: a channel's fields belong to its own thread (Create runs on
// the listener thread before that thread starts). The static counters and
// the channel limit are atomic, and StopSessions and CutSessions, which
// reach the sessions through a locked list, are safe from any thread.

#include "engine/MTAConnection.h"
#include "engine/MilterContext.h"
#include "engine/SMTPClientLine.h"
#include "engine/SMTPCommand.h"
#include "engine/SMTPCredentialMask.h"
#include "engine/SMTPDataPhase.h"
#include "engine/SMTPExtensionOffer.h"
#include "engine/RelaySession.h"
#include "engine/SMTPReplayRecord.h"
#include "engine/SMTPSession.h"
#include "engine/SMTPSessionLimits.h"
#include "engine/SMTPSessionSettings.h"
#include "engine/SMTPTransaction.h"
#include "framework/Clock.h"
#include "framework/HandOffQueue.h"
#include "framework/net/IChannelThread.h"
#include "framework/net/SMTPDataReader.h"
#include "framework/net/TCPSocket.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class SMTPChannel : public IChannelThread {
public:
    enum class State : int {
        kWelcome = 0,
        kHandshaking = 1,
        kCollectEnvelope = 2,
        kCollectMail = 3,
        kEnding = 4,
    };

    // An accepted connection on its way to a parked session thread.
    struct PooledConnection {
        int handle;
        uint32_t peerAddress;
    };
    using Pool = fwk::HandOffQueue<PooledConnection>;

    // The live channels until the first session read its settings.
    static constexpr int kInitialChannelLimit = SMTPSessionLimits::kInitialChannelLimit;
    static constexpr int kSocketTimeoutMs = 120000;

    SMTPChannel();
    ~SMTPChannel() override;

    // On the listener thread: hands the connection to a parked session
    // thread, or starts this channel's own thread on it. From the call on the
    // channel owns itself and the handle.
    void Create(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS) override;
    // Closes the relay and client sockets and stops the thread.
    void Destroy() override;
    int ObjectThreadMethod() override;

    // No local domain is configured.
    virtual bool NoWorkingDomains();
    // The domain is one of the local domains.
    virtual bool IsDomainAllowed(const std::string& domain);

    // The live channels (parked threads and the one waiting in the accept
    // included) are at the limit.
    static bool IsMaxChannel();
    static int GetLiveChannelCount();
    static int GetChannelLimit();
    // Sessions serving a client right now.
    static int GetServingSessionCount();
    // Waits until a live channel ends (true) or the process's clock reaches
    // deadline (false).
    static bool WaitForChannelEnd(fwk::Clock::SteadyTime deadline);
    // The sessions one outside address may hold at once: half the channel
    // limit, at least one.
    static int GetAddressLimit();
    // Log every client or MTA line raw; set once at start-up.
    static void SetRawLogging(bool client, bool mta);
    // Shutdown, first step: sessions waiting for a command end with a 421
    // (now or when they next wait); sessions taking a mail in go on.
    static void StopSessions();
    // Shutdown, after the bounded wait: closes the client side of every
    // session still serving, so it ends without another reply, except the
    // sessions delivering a mail, which it counts.
    static int CutSessions();
    // Accept sessions again (tests that run several listeners in turn).
    static void ResumeSessions();
    // The process's idle session threads.
    static Pool& GetPool();

protected:
    // Takes the mail in and answers its verdict: after a delivery the next
    // mail (CollectEnvelope); every other end throws.
    virtual State CollectMail();
    // Writes the mail's tracking row: the verdict's description followed by
    // the reply.
    void Track(const std::string& reply, int status);
    // The session ends at the client's next line, read after a refusal or
    // deferral: QUIT gets "221 bye", any other line the closing 421.
    [[noreturn]] void EndAtNextClientLine();
    // The most bytes a mail's data may hold, line ends included: the mail
    // object's own limit.
    virtual size_t GetMailSizeLimit() const { return Email::kMaxBodySize; }

    // What a replay would send now: the handshake, the accepted AUTH and the
    // mail's envelope.
    SMTPReplayRecord GetReplayRecord() const
    {
        return {m_session.replay.GetHandshake(), m_session.replay.GetLogin(), m_tx.envelope};
    }
    MilterContext& GetContext() { return m_context; }
    void PutClientLine(const std::string& line);
    void LogClientLine(const std::string& line) const;

private:
    using MTAReply = MTAConnection::Reply;

    // The session's settings, read again where they changed; the relay
    // is given its part.
    void updateEnvironment();

    // One session on the connection the client socket holds.
    void RunSession();
    void RunListedSession();
    void StartSession();
    void RunStates();
    // An outside address that is not trusted: its sessions are limited.
    bool IsLimitedAddress();
    // Answers 421 to an address over its limit and ends the session.
    [[noreturn]] void RefuseBusyAddress();
    State RunState(State state);
    void Reset();
    // Parks in the pool; true when a new connection was attached.
    bool TakeNextConnection();
    void CloseSockets();

    // The state handlers.
    State Welcome();
    State Handshaking();
    State CollectEnvelope();
    State Ending();
    // One envelope command, read in CollectEnvelope: relayed or answered
    // here, and kept for a replay when the MTA accepted it.
    State EnvelopeCommand(const SMTPClientLine& line);
    // A MAIL before any accepted HELO or EHLO: an envelope command; the
    // session waits for a greeting until the MTA accepts one.
    State MailBeforeGreeting(const SMTPClientLine& line);

    // The HELO or EHLO argument of the accepted line: the session's until
    // the next one.
    void RecordHelo(const std::string& text);
    static bool IsGreeting(const SMTPClientLine& line);
    // A HELO or EHLO the MTA accepted after the handshake: the mail under
    // way ends, as at RSET.
    void NewGreeting(const SMTPClientLine& line);
    // The AUTH exchange the MTA just accepted becomes the session's, so that
    // each later MTA connection is given it where its mechanism allows.
    void KeepLogin();
    // The MTA's 235 to this line ends an AUTH exchange: the login is the
    // session's.
    bool EndsAuthExchange(const SMTPClientLine& line) const;
    // The answer to the MTA's challenge, on the connection that made it
    // only: when that connection is gone, the exchange ends with the
    // gateway's temporary failure.
    MTAReply AnswerChallenge(const SMTPClientLine& line);

    State Data();
    // The MTA answered DATA with neither 354 nor a refusal: the connection
    // ends, and the client gets the 451 this returns in place of that reply.
    MTAReply DeferBrokenDataReply(const MTAReply& reply);
    // No recipient reached the MTA: the mail could never go, so the client
    // is told so before it sends it.
    State RefuseDataWithoutRecipients();
    // The mail's next line (SMTPDataReader); false at the end of data.
    bool ReadDataLine(std::string& line);
    // The error row of a mail refused before any verdict (the MTA's or the
    // gateway's refusal at DATA, a mail over the size limit).
    void TrackUnjudged(const std::string& reply);
    // A mail past the size limit: nothing of it reaches the MTA, the client
    // hears "552 5.3.4" and may send its next mail.
    State RefuseOversizedMail();
    // Answers the verdict: delivers the mail, or refuses or defers it.
    // Returns once the mail is delivered; throws for every other end.
    void ActOnVerdict(const Verdict& verdict);
    // Sends the mail (RelaySession::Deliver) and passes the MTA's reply on.
    // Returns after a delivery; throws when the MTA failed or refused the
    // mail, after its row and the client's reply.
    void Deliver();
    // The delivery and the client's reply to it, which a stop does not cut;
    // true when the MTA took the mail. Throws when the session was cut
    // before it began, or the stop's bound ended it.
    bool DeliverAndAnswer();
    // The MTA failed half-way through a delivery: 451 and an error row.
    void DeliveryFailed(const char* what);
    // The stop's bound ended the delivery before its end of data: an error
    // row, then the shutdown's 421, and the session ends.
    [[noreturn]] void DeliveryStopped(const char* what);
    // Answers a refusal or deferral after its row is written.
    [[noreturn]] void AnswerVerdict(const std::string& reply, std::optional<int> trackStatus);
    State RefuseRelay(const char* refusal);
    // A refusal, the MTA's or the gateway's own: passed on and counted; at
    // the limit -> Ending, else -> next.
    State MTARefused(const MTAReply& reply, State next);
    void Accepted(const SMTPClientLine& line, const MTAReply& reply);

    // The client's next command line within the state's time bound, its
    // credentials masked, logged; it changes nothing of the session.
    SMTPClientLine ReadClientLine();
    // The client's next command line; at shutdown the 421 instead.
    std::string ReadCommandText(int timeoutMs);
    // The next command line, parsed, within its length limit: a longer one
    // is answered "500 5.5.2 Line too long" and never relayed.
    SMTPClientLine ReadBoundedCommand(int timeoutMs);
    [[noreturn]] void RefuseForShutdown();
    // A client line that does not end in time gets "421 4.4.2 timeout"
    // before the time-out ends the session.
    void ReadLineInTime(std::string& line, int timeoutMs);
    // Runs a read of the client's line; a time-out is answered "421 4.4.2
    // timeout" and a line longer than the socket takes ends the session
    // (RefuseEndlessLine). Times nothing itself.
    template <typename Read>
    auto AnsweringReadFailures(Read read) -> decltype(read());
    // The last reply before the gateway closes after a refusal.
    void SayClosing();
    // A reply the session ends after; a client already gone is no fault.
    void SayLastWord(const char* reply);
    // A line longer than the reader takes ends the session: the client is
    // told why before the close.
    [[noreturn]] void RefuseEndlessLine(const char* what);
    // QUIT in every state that reads commands, and RSET once the handshake
    // is done: either ends the state's step (throws).
    void RelayQuitOrReset(const SMTPClientLine& line);
    [[noreturn]] void RelayQuit();
    [[noreturn]] void RelayReset();
    // The relay check: null when the line may go on, else the client's
    // refusal.
    const char* CheckDomain(const SMTPCommand& command);
    // A recipient without "@" from a client that may not relay: refused,
    // with a Warning, and the session goes on.
    const char* RefuseRecipientWithoutDomain(const SMTPCommand& command);

    // Sends the handshake line and reads the whole reply. A failed MTA
    // gives the client a 451 and ends the session; one that left the line
    // unanswered, "451 4.4.2".
    MTAReply ExchangeWithMTA(const std::string& line, bool secret);
    // A command before the mail's data went out (RelaySession::Command):
    // the MTA's reply, or the gateway's own 451 when no connection took it.
    MTAReply RelayCommand(const std::string& line, bool secret, std::span<const SMTPRecordedLine> accepted);
    // The mail's envelope lines before the command under way.
    std::span<const SMTPRecordedLine> AcceptedEnvelope() const;
    // 451 to the client, whose next line hears the close.
    [[noreturn]] void MTAFailed(const char* what);
    // The MTA connection closed, the reply (a 451) to the client, whose next
    // line hears the close.
    [[noreturn]] void DeferAndEnd(const char* reply);
    // Sends the reply's lines to the client; with filterExtensions a 250
    // reply is shown as the session's offer (SMTPExtensionOffer).
    void PassReply(const MTAReply& reply, bool filterExtensions);

    int EmailId() const { return m_context.GetEmailID(); }

    SMTPSessionSettings m_settings;
    MilterContext m_context;
    TCPSocket m_client{0, kSocketTimeoutMs};
    SMTPDataReader m_data{m_client};
    // The reader's: which client lines it logs masked.
    SMTPCredentialMask m_mask;
    // What lasts the connection, and the mail under way: each a new value
    // when its time comes. The relay replays what the session recorded.
    SMTPSession m_session;
    SMTPTransaction m_tx;
    RelaySession m_relay{m_context, m_session.replay};
    bool m_nonBlocking = false;
    std::string m_clientText;
    State m_state = State::kWelcome;
    // Blocked reading the client's next command: StopSessions may wake it.
    std::atomic<bool> m_awaitingCommand{false};
};
