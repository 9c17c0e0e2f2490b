#include "tests/support/FakeSMTPServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace testsupport {

namespace {

constexpr int kPollMs = 20;
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kEhloReply =
    "250-fake.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n"
    "250-AUTH PLAIN LOGIN CRAM-MD5\r\n250-8BITMIME\r\n250 CHUNKING";

// Leading blanks are skipped and the word ends at a blank, tab or colon, as
// real MTAs read a command.
std::string FirstWordUpper(const std::string& line)
{
    const size_t start = std::min(line.find_first_not_of(" \t"), line.size());
    std::string word = line.substr(start, line.find_first_of(" \t:", start) - start);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    return word;
}

}  // namespace

FakeSMTPServer::FakeSMTPServer()
{
    m_replies = {
        {"HELO", "250 fake.test"},  {"EHLO", kEhloReply}, {"MAIL", "250 2.1.0 Ok"},
        {"RCPT", "250 2.1.5 Ok"},   {"DATA", "354 End data with <CR><LF>.<CR><LF>"},
        {".", "250 2.0.0 Ok: queued"}, {"RSET", "250 2.0.0 Ok"}, {"NOOP", "250 2.0.0 Ok"},
        {"QUIT", "221 2.0.0 Bye"},  {"AUTH", "535 5.7.8 Error: authentication failed"},
    };
    Listen(0);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

void FakeSMTPServer::Listen(uint16_t port)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("FakeSMTPServer: cannot listen");
    }
    m_port = ntohs(address.sin_port);
}

FakeSMTPServer::~FakeSMTPServer()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_acceptThread.join();
    for (std::thread& session : m_sessions) {
        session.join();
    }
    if (m_listener >= 0) {
        close(m_listener);
    }
}

void FakeSMTPServer::SetReplyDelay(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_replyDelayMs = milliseconds;
}

void FakeSMTPServer::SetDown(bool down)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_wantDown = down;
    m_changed.wait(lock, [&] { return m_isDown == down; });
}

bool FakeSMTPServer::FollowDownRequest()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_wantDown != m_isDown) {
        if (m_wantDown) {
            close(m_listener);
            m_listener = -1;
        } else {
            Listen(m_port);
        }
        m_isDown = m_wantDown;
        m_changed.notify_all();
    }
    return m_isDown;
}

void FakeSMTPServer::Delay() const
{
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        delayMs = m_replyDelayMs;
    }
    if (delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
}

void FakeSMTPServer::SetGreeting(const std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_greeting = reply;
}

void FakeSMTPServer::SetReply(const std::string& verb, const std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies[verb] = reply;
}

void FakeSMTPServer::SetLineReply(const std::string& line, const std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lineReplies[line] = reply;
}

std::string FakeSMTPServer::ReplyForLine(const std::string& line, const std::string& verb) const
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_lineReplies.find(line);
        if (found != m_lineReplies.end()) {
            return found->second;
        }
    }
    return ReplyFor(verb);
}

void FakeSMTPServer::SetNextReply(const std::string& verb, std::optional<std::string> reply, bool closeAfter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nextFaults[verb] = Fault{std::move(reply), closeAfter};
}

void FakeSMTPServer::SetAnswerReply(const std::string& line, const std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_answerReplies[line] = reply;
}

FakeSMTPServer::Answer FakeSMTPServer::AnswerToChallenge(const std::string& line, const std::string& verb)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_answerReplies.find(line);
        if (found != m_answerReplies.end()) {
            return {found->second, false};
        }
    }
    return AnswerFor(line, verb);
}

FakeSMTPServer::Answer FakeSMTPServer::AnswerFor(const std::string& line, const std::string& verb)
{
    std::optional<Fault> fault;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_nextFaults.find(verb);
        if (found != m_nextFaults.end()) {
            fault = found->second;
            m_nextFaults.erase(found);
        }
    }
    if (!fault) {
        return {ReplyForLine(line, verb), false};
    }
    if (!fault->reply) {
        return {ReplyForLine(line, verb), fault->closeAfter};
    }
    if (fault->reply->empty()) {
        return {std::nullopt, fault->closeAfter};
    }
    return {fault->reply, fault->closeAfter};
}

void FakeSMTPServer::HoldReplies(const std::string& verb)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_heldVerbs.insert(verb);
}

void FakeSMTPServer::ReleaseReplies()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_heldVerbs.clear();
    }
    m_changed.notify_all();
}

void FakeSMTPServer::ReleaseReplies(const std::string& verb)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_heldVerbs.erase(verb);
    }
    m_changed.notify_all();
}

void FakeSMTPServer::WaitWhileHeld(const std::string& verb)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_stop || m_heldVerbs.count(verb) == 0; });
}

void FakeSMTPServer::SetBeforeReply(const std::string& verb, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!hook) {
        m_beforeReply.erase(verb);
        return;
    }
    m_beforeReply[verb] = std::move(hook);
}

void FakeSMTPServer::RunBeforeReply(const std::string& verb) const
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_beforeReply.find(verb);
        if (found == m_beforeReply.end()) {
            return;
        }
        hook = found->second;
    }
    // Unlocked: the hook may query or configure the server.
    hook();
}

void FakeSMTPServer::SetCloseInData(bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_closeInData = on;
}

void FakeSMTPServer::SetHoldEnvelopeReplies(bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_holdEnvelopeReplies = on;
}

std::vector<std::string> FakeSMTPServer::EarlyLines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_earlyLines;
}

void FakeSMTPServer::SetCloseAfterGreeting(bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_closeAfterGreeting = on;
}

std::vector<std::string> FakeSMTPServer::Lines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

std::string FakeSMTPServer::Transcript() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_transcript;
}

std::vector<std::string> FakeSMTPServer::Mails() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_mails;
}

std::vector<ReceivedMail> FakeSMTPServer::ReceivedMails() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_receivedMails;
}

int FakeSMTPServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections;
}

std::vector<std::vector<std::string>> FakeSMTPServer::ConnectionLines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connectionLines;
}

bool FakeSMTPServer::WaitForEndedConnections(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_endedConnections >= count; });
}

bool FakeSMTPServer::WaitForLines(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lines.size() >= count; });
}

bool FakeSMTPServer::WaitForMails(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, limit, [&] { return m_receivedMails.size() >= count; });
}

bool FakeSMTPServer::WaitForIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_liveConnections == 0; });
}

std::string FakeSMTPServer::ReplyFor(const std::string& verb) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_replies.find(verb);
    return found == m_replies.end() ? "500 5.5.2 Error: command not recognized" : found->second;
}

bool FakeSMTPServer::Send(int handle, const std::string& reply) const
{
    Delay();
    const std::string line = reply + kLineEnd;
    return send(handle, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

void FakeSMTPServer::Record(size_t connection, const std::string& line, const std::string& raw)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back(line);
    m_connectionLines[connection].push_back(line);
    m_transcript += raw;
    m_changed.notify_all();
}

void FakeSMTPServer::AcceptLoop()
{
    while (!m_stop) {
        if (FollowDownRequest()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        pollfd entry{m_listener, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) {
            continue;
        }
        const int handle = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        const size_t connection = m_connectionLines.size();
        m_connectionLines.emplace_back();
        ++m_connections;
        ++m_liveConnections;
        m_sessions.emplace_back([this, handle, connection] { Serve(handle, connection); });
    }
}

void FakeSMTPServer::Serve(int handle, size_t connection)
{
    std::string greeting;
    bool closeAfterGreeting = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        greeting = m_greeting;
        closeAfterGreeting = m_closeAfterGreeting;
    }
    bool open = greeting.empty() || Send(handle, greeting);
    if (closeAfterGreeting) {
        open = false;
    }
    bool inData = false;
    bool closeInData = false;
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        closeInData = m_closeInData;
        hold = m_holdEnvelopeReplies;
    }
    std::string mail;
    ReceivedMail transaction;
    std::string pending;
    // Replies held back, and when the last command was answered: the count
    // of receives by then (none while its reply is held).
    std::string held;
    size_t receives = 0;
    std::optional<size_t> answeredAt;
    bool commandSeen = false;
    // The last reply was a 334 challenge: the next line is its answer.
    bool challenged = false;
    const auto answer = [&](const std::string& reply, bool holdIt) {
        if (holdIt) {
            held += reply + kLineEnd;
            answeredAt.reset();
            return true;
        }
        answeredAt = receives;
        const bool sent = Send(handle, held + reply);
        held.clear();
        return sent;
    };
    while (open && !m_stop) {
        pollfd entry{handle, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = recv(handle, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            break;
        }
        ++receives;
        pending.append(buffer, static_cast<size_t>(count));
        size_t lineFeed = 0;
        while (open && (lineFeed = pending.find('\n')) != std::string::npos) {
            const std::string raw = pending.substr(0, lineFeed + 1);
            pending.erase(0, lineFeed + 1);
            std::string line = raw.substr(0, raw.size() - 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            Record(connection, line, raw);
            if (inData) {
                if (closeInData) {
                    open = false;
                    break;
                }
                if (line == ".") {
                    inData = false;
                    transaction.data = mail;
                    {
                        std::lock_guard<std::mutex> lock(m_lock);
                        m_mails.push_back(mail);
                        m_receivedMails.push_back(transaction);
                    }
                    m_changed.notify_all();
                    mail.clear();
                    transaction = ReceivedMail();
                    WaitWhileHeld(".");
                    const Answer end = AnswerFor(".", ".");
                    open = !end.reply || answer(*end.reply, false);
                    open = open && !end.close;
                } else {
                    mail += mail.empty() ? line : kLineEnd + line;
                    const bool stuffed = line.size() > 1 && line[0] == '.';
                    // Any line but the first follows a line end.
                    transaction.stored += mail.size() == line.size() ? "" : kLineEnd;
                    transaction.stored += stuffed ? line.substr(1) : line;
                }
                continue;
            }
            if (commandSeen && (!answeredAt || receives <= *answeredAt)) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_earlyLines.push_back(line);
            }
            commandSeen = true;
            const std::string verb = FirstWordUpper(line);
            WaitWhileHeld(verb);
            // An answer gets its reply as any line does, and is no command.
            const bool command = !challenged;
            const Answer given = command ? AnswerFor(line, verb) : AnswerToChallenge(line, verb);
            const std::string reply = given.reply.value_or("");
            const bool accepted = reply.rfind('2', 0) == 0;
            challenged = reply.rfind("334", 0) == 0;
            if (command && verb == "MAIL" && accepted) {
                transaction = ReceivedMail();
                transaction.mailFrom = line;
            } else if (command && verb == "RCPT" && accepted) {
                transaction.rcptTo.push_back(line);
            } else if (command && verb == "RSET") {
                transaction = ReceivedMail();
            }
            if (given.reply) {
                if (command) {
                    RunBeforeReply(verb);
                }
                open = answer(reply, hold && command && (verb == "MAIL" || verb == "RCPT" || verb == "RSET"));
            }
            if (command && verb == "DATA" && reply.rfind("354", 0) == 0) {
                inData = true;
            }
            if ((command && verb == "QUIT") || given.close) {
                open = false;
            }
        }
    }
    close(handle);
    std::lock_guard<std::mutex> lock(m_lock);
    --m_liveConnections;
    ++m_endedConnections;
    m_changed.notify_all();
}

}  // namespace testsupport
