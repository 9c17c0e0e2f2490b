#pragma once
// An SMTP peer for tests (a stand-in MTA): listens on 127.0.0.1 on a port
// the system picks, greets each connection, answers every command line and
// records every line it receives, exactly as received apart from the line
// end. Each connection runs on its own thread, so several sessions may be
// open at once.
//
// Replies are chosen by the command's first word in upper case (HELO, EHLO,
// MAIL, RCPT, DATA, RSET, NOOP, QUIT, AUTH) and "." for the end of a mail's
// data; a reply may hold several lines separated by CR LF (EHLO answers
// with extension lines by default). After a DATA reply that starts with
// "354" the lines up to "." are the mail's data. The line after a reply
// that starts with "334" answers that challenge (RFC 4954): it gets its
// reply as any line does (or one set for answers only), and acts as no
// command. QUIT ends the connection
// after its reply. To refuse, give a verb (or the greeting) a 4xx or 5xx
// reply; to be slow, set a delay before every greeting and reply; to be
// down, stop listening (connections are refused) and later listen again on
// the same port; to vanish in the middle of a mail, close the connection
// after its first data line. Each completed mail is also kept with the
// envelope of its transaction. Several commands may come in one packet
// (PIPELINING, which the EHLO reply offers by default): they are answered
// in order, and the lines that came before the reply to the command ahead
// of them are noted. A fault may be set for the next command of a verb
// only (a reply of its own, silence, a close), so that a test can break one
// connection and watch the next. Safe to query and configure from the test
// thread.

#include "tests/support/BoundedWait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One completed mail with the envelope commands of its transaction.
struct ReceivedMail {
    std::string mailFrom;             // the MAIL line as received
    std::vector<std::string> rcptTo;  // the RCPT lines as received
    std::string data;                 // the data lines joined with CR LF
    // The mail as an MTA stores it: the data lines with the first dot of a
    // line that begins with "." and has more characters removed, joined
    // with CR LF.
    std::string stored;
};

class FakeSMTPServer {
public:
    FakeSMTPServer();
    ~FakeSMTPServer();

    FakeSMTPServer(const FakeSMTPServer&) = delete;
    FakeSMTPServer& operator=(const FakeSMTPServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }

    void SetGreeting(const std::string& reply);
    void SetReply(const std::string& verb, const std::string& reply);
    // The reply to one exact command line, before the verb's.
    void SetLineReply(const std::string& line, const std::string& reply);
    // The reply to one exact line that answers a challenge, before the
    // line's and the verb's: the same text sent as a command gets those.
    void SetAnswerReply(const std::string& line, const std::string& reply);
    // Closes each connection right after the greeting (an empty greeting
    // sends nothing first).
    void SetCloseAfterGreeting(bool on);
    // Waits this long before the greeting and before every reply.
    void SetReplyDelay(int milliseconds);
    // Down: the port refuses connections (open sessions go on). Returns
    // once the change took effect.
    void SetDown(bool down);
    // Closes a connection once the first line of a mail's data arrived,
    // without a reply.
    void SetCloseInData(bool on);
    // On connections that begin from now on, the replies to MAIL, RCPT and
    // RSET are held back and sent with the reply to the next other command,
    // as a pipelining server may: a client that waits for each reply before
    // its next command waits in vain.
    void SetHoldEnvelopeReplies(bool on);
    // The next command of the verb ("." for the end of a mail's data) only:
    // the reply instead of the usual one (std::nullopt: the usual one; "":
    // none at all), and the connection closed after it when asked.
    void SetNextReply(const std::string& verb, std::optional<std::string> reply, bool closeAfter);
    // Commands of the verb ("." for the end of a mail's data, which is
    // kept as received first) get their reply only once the test releases
    // it (or the server stops); until then the connection neither answers
    // nor closes, as an MTA that hangs.
    void HoldReplies(const std::string& verb);
    void ReleaseReplies();
    // Releases the verb's replies alone; others stay held.
    void ReleaseReplies(const std::string& verb);
    // Runs hook on the connection's thread just before each reply to a
    // command of the verb goes out, e.g. to move a clock the test holds as
    // if the MTA took that long to answer. An empty hook removes it.
    void SetBeforeReply(const std::string& verb, std::function<void()> hook);

    // Every line received, in arrival order, without its CR LF.
    std::vector<std::string> Lines() const;
    // Everything received, bytes as they came.
    std::string Transcript() const;
    // The data lines of each completed mail, joined with CR LF.
    std::vector<std::string> Mails() const;
    std::vector<ReceivedMail> ReceivedMails() const;
    // The command lines that arrived before the reply to the command ahead
    // of them was sent: a client that waits for each reply sends none.
    std::vector<std::string> EarlyLines() const;
    int ConnectionCount() const;
    // The lines of each connection, in the order the connections came.
    std::vector<std::vector<std::string>> ConnectionLines() const;
    // Waits until at least count connections have ended.
    bool WaitForEndedConnections(int count, int timeoutMs = kHangGuardMs) const;
    // Waits until at least count lines were received.
    bool WaitForLines(size_t count, int timeoutMs = kHangGuardMs) const;
    // Waits until at least count mails were completed.
    bool WaitForMails(size_t count, std::chrono::milliseconds limit = kHangGuard) const;
    // Waits until every connection so far has ended.
    bool WaitForIdle(int timeoutMs = kHangGuardMs) const;

private:
    void AcceptLoop();
    void Serve(int handle, size_t connection);
    // What a command gets: the reply (none at all without one) and whether
    // the connection closes after it.
    struct Answer {
        std::optional<std::string> reply;
        bool close = false;
    };
    struct Fault {
        std::optional<std::string> reply;
        bool closeAfter = false;
    };

    std::string ReplyFor(const std::string& verb) const;
    Answer AnswerFor(const std::string& line, const std::string& verb);
    Answer AnswerToChallenge(const std::string& line, const std::string& verb);
    std::string ReplyForLine(const std::string& line, const std::string& verb) const;
    bool Send(int handle, const std::string& reply) const;
    void Record(size_t connection, const std::string& line, const std::string& raw);
    void Listen(uint16_t port);
    // Applies a pending SetDown; true while down.
    bool FollowDownRequest();
    void Delay() const;
    void WaitWhileHeld(const std::string& verb);
    void RunBeforeReply(const std::string& verb) const;

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::string m_greeting = "220 fake.test ESMTP";
    std::map<std::string, std::string> m_replies;
    std::map<std::string, std::string> m_lineReplies;
    std::map<std::string, std::string> m_answerReplies;
    std::map<std::string, Fault> m_nextFaults;
    std::set<std::string> m_heldVerbs;
    std::map<std::string, std::function<void()>> m_beforeReply;
    bool m_closeAfterGreeting = false;
    bool m_closeInData = false;
    bool m_holdEnvelopeReplies = false;
    int m_replyDelayMs = 0;
    bool m_wantDown = false;
    bool m_isDown = false;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_earlyLines;
    std::string m_transcript;
    std::vector<std::string> m_mails;
    std::vector<ReceivedMail> m_receivedMails;
    int m_connections = 0;
    int m_liveConnections = 0;
    int m_endedConnections = 0;
    std::vector<std::vector<std::string>> m_connectionLines;
    std::thread m_acceptThread;
    std::vector<std::thread> m_sessions;
};

}  // namespace testsupport
