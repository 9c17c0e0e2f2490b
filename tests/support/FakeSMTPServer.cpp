#include "tests/support/FakeSMTPServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kPollMs = 20;
constexpr const char* kLineEnd = "\r\n";

std::string FirstWordUpper(const std::string& line)
{
    std::string word = line.substr(0, line.find_first_of(" :"));
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    return word;
}

}  // namespace

FakeSMTPServer::FakeSMTPServer()
{
    m_replies = {
        {"HELO", "250 fake.test"},  {"EHLO", "250 fake.test"}, {"MAIL", "250 2.1.0 Ok"},
        {"RCPT", "250 2.1.5 Ok"},   {"DATA", "354 End data with <CR><LF>.<CR><LF>"},
        {".", "250 2.0.0 Ok: queued"}, {"RSET", "250 2.0.0 Ok"}, {"NOOP", "250 2.0.0 Ok"},
        {"QUIT", "221 2.0.0 Bye"},
    };
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("FakeSMTPServer: cannot listen");
    }
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FakeSMTPServer::~FakeSMTPServer()
{
    m_stop = true;
    m_acceptThread.join();
    for (std::thread& session : m_sessions) {
        session.join();
    }
    close(m_listener);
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

int FakeSMTPServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections;
}

bool FakeSMTPServer::WaitForLines(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lines.size() >= count; });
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
    const std::string line = reply + kLineEnd;
    return send(handle, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

void FakeSMTPServer::Record(const std::string& line, const std::string& raw)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back(line);
    m_transcript += raw;
    m_changed.notify_all();
}

void FakeSMTPServer::AcceptLoop()
{
    while (!m_stop) {
        pollfd entry{m_listener, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) {
            continue;
        }
        const int handle = accept(m_listener, nullptr, nullptr);
        if (handle < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_connections;
        ++m_liveConnections;
        m_sessions.emplace_back([this, handle] { Serve(handle); });
    }
}

void FakeSMTPServer::Serve(int handle)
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
    std::string mail;
    std::string pending;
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
        pending.append(buffer, static_cast<size_t>(count));
        size_t lineFeed = 0;
        while (open && (lineFeed = pending.find('\n')) != std::string::npos) {
            const std::string raw = pending.substr(0, lineFeed + 1);
            pending.erase(0, lineFeed + 1);
            std::string line = raw.substr(0, raw.size() - 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            Record(line, raw);
            if (inData) {
                if (line == ".") {
                    inData = false;
                    {
                        std::lock_guard<std::mutex> lock(m_lock);
                        m_mails.push_back(mail);
                    }
                    mail.clear();
                    open = Send(handle, ReplyFor("."));
                } else {
                    mail += mail.empty() ? line : kLineEnd + line;
                }
                continue;
            }
            const std::string verb = FirstWordUpper(line);
            const std::string reply = ReplyFor(verb);
            open = Send(handle, reply);
            if (verb == "DATA" && reply.rfind("354", 0) == 0) {
                inData = true;
            }
            if (verb == "QUIT") {
                open = false;
            }
        }
    }
    close(handle);
    std::lock_guard<std::mutex> lock(m_lock);
    --m_liveConnections;
    m_changed.notify_all();
}

}  // namespace testsupport
