#pragma once
// A session's connection to the site's MTA (the relay): connects to the
// relay host in use and reads its greeting, sends command lines, blocks of
// pipelined lines and a mail's data, and reads whole replies. Every line
// read or written here may be logged raw (SetRawLogging); a secret line is
// logged as "AUTH ...". Read and write failures are the socket's exceptions
// (SocketException and its kinds) and leave closing to the caller.
//
// Every reply line must keep RFC 5321's reply grammar (IsReplyLine), or the
// connection counts as failed; the MTA's reply to a mail's data is taken
// only after its end went out (OutOfSequence).
//
// Every line goes out as SMTPLineWriter writes it: the mail's data as the
// proxy read and judged it (each line ended by CR LF, a CR inside a line
// sent as a blank, a line that begins with a dot given a second one), and
// the end of data last, so the MTA stores the lines the proxy judged and
// finds no line end or end of data that the proxy did not see.
//
// While a mail is judged the connection may be kept idle with the envelope
// the MTA accepted (Keep): MTAIdleTimer ends it with QUIT should the verdict
// not come in time, and Resume says whether it is still there. The
// connection counts the mails whose data it carried.
//
// Closing says QUIT first whenever the MTA waits for a command (every reply
// read, no failure, nothing half-way such as a mail's data), so the MTA
// sees an orderly end and no lost connection; the QUIT waits a short while
// at most to go out, never for its reply. A reply that did not come in time
// leaves the MTA's state unknown, yet it still reads: QUIT goes then too,
// unless it would land inside a mail's data or an AUTH exchange.
//
// Once a stop has set its bound for deliveries (SMTPSessionLimits), no step
// before a mail's end of data starts past it (connect, command, a piece of
// the data, a reply awaited): the step throws StopBoundReached instead. A
// delivery's connect under way holds nothing of its mail yet: it is left
// earlier, when the stop's shutdown wait ends. The reply to the end
// of data and the closing QUIT are never cut, so a mail the MTA may hold
// always gets its reply. A connect that holds no mail (the session's own,
// not a delivery's) is abandoned the moment a stop begins.
//
// The link to the MTA is a PeerConnection: TCP, unless a test has put a
// scripted peer in its place (SetPeerFactory).
//
// Thread safety: one object belongs to one session thread; while it is
// kept, only the idle timer touches its handle. SetRawLogging is
// process-wide and atomic; SetPeerFactory is safe from any thread.

#include "engine/MTAIdleTimer.h"
#include "framework/StdException.h"
#include "framework/net/PeerConnection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwk {
class IContext;
}

class MTAConnection {
public:
    // A stop's bound for deliveries came before the step began.
    class StopBoundReached : public StdException {
    public:
        using StdException::StdException;
    };

    // The MTA spoke out of turn: bytes from it before the end of a mail's
    // data went out, which it answers only after that end. The connection
    // is unusable.
    class OutOfSequence : public StdException {
    public:
        using StdException::StdException;
    };

    // One complete MTA reply: its lines and the code of the last one.
    struct Reply {
        std::vector<std::string> lines;
        std::string code;
    };

    // The time-out of the connect; reads and writes use the MTA time-out,
    // the reply to a mail's end of data its own.
    static constexpr int kConnectTimeoutMs = 120000;
    // More lines than this in one MTA reply is a broken MTA; after a mail's
    // end of data the reply's code still stands, and only this many of its
    // lines are kept.
    static constexpr size_t kMaximumReplyLines = 100;
    // The most mails one connection carries, as MTAs bound a cached
    // connection's use.
    static constexpr int kMaximumMails = 100;
    // The longest a closing QUIT may wait to go out: a stop must never wait
    // the MTA time-out for an MTA that stopped reading.
    static constexpr int kQuitWaitMs = 1000;

    // The context gives the mail id that the log lines name.
    explicit MTAConnection(const fwk::IContext& context);
    // A kept connection is taken back from the idle timer first.
    ~MTAConnection();

    MTAConnection(const MTAConnection&) = delete;
    MTAConnection& operator=(const MTAConnection&) = delete;

    static void SetRawLogging(bool on);
    static bool IsRawLogging();
    // Makes the link of each connection made from now on; empty: TCP. For
    // tests.
    using PeerFactory = std::function<std::unique_ptr<PeerConnection>()>;
    static void SetPeerFactory(PeerFactory factory);
    // The first three characters of a reply line.
    static std::string ReplyCode(const std::string& line);
    // The last line of a reply has no "-" after its code.
    static bool IsLastReplyLine(const std::string& line);
    // A reply line by RFC 5321's grammar: a code of three digits (2-5, 0-5,
    // 0-9), then nothing, a blank or "-", then text without control bytes
    // (a TAB apart): no CR stands alone in it. Any other line is a failing
    // MTA's.
    static bool IsReplyLine(std::string_view line);

    // What a reply to DATA means: only 354 lets the data go; a 4xx or 5xx
    // refuses the mail; any other (a 2xx among them) is no reply an MTA may
    // give there: it holds no mail, and the lines of one must never reach
    // it as commands.
    enum class DataReply { kGoAhead, kRefused, kBroken };
    [[nodiscard]] static DataReply JudgeDataReply(const std::string& code);

    // The relay host list and port; another MTA than before makes the next
    // connect resolve its hosts again.
    void SetTarget(const std::string& host, const std::string& port);
    const std::string& GetHost() const { return m_host; }
    void SetTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int GetTimeout() const { return m_timeoutMs; }
    // The time-out of the reply to a mail's end of data alone: an MTA may
    // run its content checks before it answers, and a time-out there while
    // it queues the mail would have the client send it twice.
    void SetDataDoneTimeout(int milliseconds) { m_dataDoneTimeoutMs = milliseconds; }

    // What a stop does to a connect under way (the TCP connect and the
    // greeting): a session's own connect holds no mail and is abandoned; a
    // delivery's runs on until the stop's shutdown wait ends, and is left
    // there.
    enum class AtStop { kAbandon, kFinish };

    // Connects and reads the greeting; true when the MTA greeted with 220.
    // A failure leaves the connection closed and is told to the process's
    // MTAOutage, which logs it; throws only StopBoundReached (a delivery's
    // connect at the stop's bound among them). A session's connect a stop
    // abandoned is false, and no failure of the MTA.
    bool Connect(AtStop atStop = AtStop::kFinish);
    // The greeting's lines joined by CR LF.
    const std::string& GetGreeting() const { return m_greeting; }
    bool IsOpen() const { return m_socket->IsOpen(); }
    // The mails whose data went out on this connection.
    int GetMailCount() const { return m_mails; }
    // The MTA waits for the next command: every reply was read, the last
    // neither ends the connection (221, 421) nor asks for more than a
    // command (334, 354), and nothing failed since the connect.
    [[nodiscard]] bool AwaitsCommand() const;

    // Leaves the open connection idle, holding what the MTA accepted, for at
    // most milliseconds; then the idle timer ends it with QUIT.
    void Keep(int milliseconds);
    bool IsKept() const { return m_kept; }
    // Takes a kept connection back: true when it is open and untouched; one
    // the timer ended is closed here. A connection not kept: IsOpen.
    [[nodiscard]] bool Resume();

    void PutLine(const std::string& line, bool secret);
    // Command lines sent together (pipelining), count of them, each ended by
    // CR LF; a reply is due for each.
    void SendCommands(std::string_view block, size_t count);
    // Reads lines until the reply's last; throws SocketException when the
    // MTA closed, a line is outside the reply grammar or the reply does not
    // end.
    Reply ReadReply();
    // The reply to a mail's end of data, whole within the end of data's own
    // time-out; a reply of more lines than kMaximumReplyLines keeps its
    // code (the MTA may hold the mail) and its first and last lines. Throws
    // as ReadReply.
    Reply ReadDataDoneReply();
    // Sends the line and reads the whole reply.
    Reply Exchange(const std::string& line, bool secret);
    // The header lines, the empty line that ended them (none for a mail
    // sent without one), the body (the rewritten lines when there are any,
    // else the mail's own text) and the end of data. Throws OutOfSequence,
    // the end of data unsent, when the MTA sent anything before it.
    void SendData(const std::vector<std::string>& headerLines, bool headerEnded,
                  const std::optional<std::vector<std::string>>& rewrittenBody, std::string_view bodyText);
    // A line as the raw MTA log shows it going out.
    void LogRawLine(std::string_view line) const;

    // Ends the connection: QUIT first when the MTA awaits a command or a
    // reply was given up (a kept connection the idle timer ended has had its
    // QUIT), then closed.
    void Close();

private:
    // QUIT may go: the MTA awaits a command, or a reply was given up while
    // every line went out whole and the MTA reads commands.
    bool MayQuit() const;
    // Throws StopBoundReached once a stop's bound for deliveries has come.
    void CheckStopBound();
    void CloseSocket();
    void WriteLine(const std::string& line, bool secret, int timeoutMs);
    // Bytes as they are, every one of them or a SocketException.
    void Send(std::string_view bytes);
    std::string GetLine(int timeoutMs);
    // How a reply longer than kMaximumReplyLines ends: as a broken MTA's,
    // or (after the end of data) kept by its code, the whole reply within
    // the time-out.
    enum class LongReply { kFails, kKeepsItsCode };
    Reply ReadReplyWithin(int timeoutMs, LongReply longReply = LongReply::kFails);
    // Throws OutOfSequence when the MTA has sent anything.
    void CheckMTAIsSilent();
    // Runs a read or write; a failure marks the connection unusable.
    template <typename Step>
    auto Guarded(Step step) -> decltype(step());
    // Appends the body's lines to the block; writes the block out whenever
    // it grows past one write's size.
    void AddBodyText(std::string& block, std::string_view body);
    int EmailId() const;

    const fwk::IContext& m_context;
    std::unique_ptr<PeerConnection> m_socket;
    std::string m_host;
    std::string m_port;
    std::string m_greeting;
    int m_timeoutMs = 30000;
    int m_dataDoneTimeoutMs = 600000;
    int m_mails = 0;
    // Commands (the end of a mail's data included) whose reply is not read.
    size_t m_pendingReplies = 0;
    std::string m_lastCode;
    bool m_failed = false;
    // A reply was given up (a time-out, a stop's bound) with no write failed.
    bool m_abandoned = false;
    bool m_kept = false;
    MTAIdleTimer::Watch m_watch;
};
