#include "tests/support/FakeCloudServer.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kPollMs = 20;
constexpr const char* kProtocolPrefix = "protocol QPV/1 ";

std::vector<std::string> Pieces(const std::string& line)
{
    std::vector<std::string> pieces;
    std::istringstream stream(line);
    std::string piece;
    while (stream >> piece) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::string RandomNonce()
{
    std::random_device device;
    std::ostringstream nonce;
    nonce << std::hex << device() << device();
    return nonce.str();
}

}  // namespace

struct FakeCloudServer::Connection {
    int handle;
    std::string pending;
    const std::atomic<bool>& stop;

    bool Send(const std::string& line) const
    {
        const std::string text = line + "\r\n";
        return send(handle, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // The lines a byte at a time, one per gap; false once the peer closed.
    bool Trickle(const std::string& lines, std::chrono::milliseconds gap) const
    {
        for (const char byte : lines) {
            if (stop || send(handle, &byte, 1, MSG_NOSIGNAL) != 1) {
                return false;
            }
            std::this_thread::sleep_for(gap);
        }
        return true;
    }

    // The next line without CR LF; false once the peer closed or the server stops.
    bool ReadLine(std::string& line)
    {
        size_t lineFeed = 0;
        while ((lineFeed = pending.find('\n')) == std::string::npos) {
            if (stop) {
                return false;
            }
            pollfd entry{handle, POLLIN, 0};
            if (poll(&entry, 1, kPollMs) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = recv(handle, buffer, sizeof(buffer), 0);
            if (count <= 0) {
                return false;
            }
            pending.append(buffer, static_cast<size_t>(count));
        }
        line = pending.substr(0, lineFeed);
        pending.erase(0, lineFeed + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return true;
    }
};

FakeCloudServer::FakeCloudServer(uint16_t port)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listener, 64) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("FakeCloudServer: cannot listen");
    }
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FakeCloudServer::~FakeCloudServer()
{
    m_stop = true;
    m_acceptThread.join();
    for (std::thread& session : m_sessions) {
        session.join();
    }
    close(m_listener);
}

std::string FakeCloudServer::Settings() const
{
    return "qpv_url=127.0.0.1\nqpv_port=" + PortText() + "\nqpv_username=" + kUser + "\nqpv_password=" + kPassword +
           "\n";
}

void FakeCloudServer::SetGreeting(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_greeting = line;
}

void FakeCloudServer::ReleaseChecks()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_answer == Answer::kHold) {
        m_answer = Answer::kClean;
    }
    m_changed.notify_all();
}

void FakeCloudServer::WaitForRelease()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Polled as well, so that a server going away never leaves it waiting.
    while (m_answer == Answer::kHold && !m_stop) {
        m_changed.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void FakeCloudServer::SetRefuseLogin(bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_refuseLogin = on;
}

void FakeCloudServer::SetCheckAnswer(Answer answer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_answer = answer;
}

void FakeCloudServer::MarkSpam(const std::string& md5Hex)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_spam.insert(md5Hex);
}

void FakeCloudServer::SetUploadCode(const std::string& code)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_uploadCode = code;
}

std::vector<std::string> FakeCloudServer::Lines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

std::vector<std::string> FakeCloudServer::Checks() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_checks;
}

std::vector<std::string> FakeCloudServer::Uploads() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uploads;
}

void FakeCloudServer::TrickleChecks(int count, std::chrono::milliseconds gap)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_trickles = count;
    m_trickleGap = gap;
}

int FakeCloudServer::TrickledCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_trickled;
}

std::vector<std::string> FakeCloudServer::UploadedMails() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uploadedMails;
}

int FakeCloudServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections;
}

int FakeCloudServer::LoginCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logins;
}

int FakeCloudServer::FailedLoginCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failedLogins;
}

bool FakeCloudServer::WaitForEndedConnections(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_endedConnections >= count; });
}

bool FakeCloudServer::WaitForChecks(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_checks.size() >= count; });
}

bool FakeCloudServer::WaitForUploadedMails(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_uploadedMails.size() >= count; });
}

std::string FakeCloudServer::Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::string FakeCloudServer::ExpectedResponse(const std::string& user, const std::string& password,
                                              const std::string& nonce, const std::string& cnonce)
{
    const std::string ha1 = Md5Hex(user + ":Quorvane:" + password);
    const std::string ha2 = Md5Hex("QPV:login");
    return Md5Hex(ha1 + ":" + nonce + ":00000001:" + cnonce + ":auth:" + ha2);
}

void FakeCloudServer::Record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back(line);
    m_changed.notify_all();
}

void FakeCloudServer::AcceptLoop()
{
    while (!m_stop) {
        pollfd entry{m_listener, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) {
            continue;
        }
        const int handle = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle < 0) {
            continue;
        }
        const int on = 1;
        setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_connections;
        m_sessions.emplace_back([this, handle] { Serve(handle); });
    }
}

void FakeCloudServer::Serve(int handle)
{
    Connection connection{handle, {}, m_stop};
    if (LogIn(connection)) {
        std::string line;
        while (connection.ReadLine(line)) {
            Record(line);
            if (!Command(connection, line)) {
                break;
            }
        }
    }
    close(handle);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_endedConnections;
    m_changed.notify_all();
}

bool FakeCloudServer::LogIn(Connection& connection)
{
    std::string greeting;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        greeting = m_greeting;
    }
    if (greeting.empty() || !connection.Send(greeting)) {
        return false;  // a service that accepts and says nothing
    }
    std::string line;
    if (!connection.ReadLine(line)) {
        return false;
    }
    Record(line);
    if (line.rfind(kProtocolPrefix, 0) != 0) {
        connection.Send("500 unknown protocol");
        return false;
    }
    const std::string nonce = RandomNonce();
    if (!connection.Send("200 protocol accepted") || !connection.Send("auth_challenge " + nonce) ||
        !connection.ReadLine(line)) {
        return false;
    }
    Record(line);
    const std::vector<std::string> pieces = Pieces(line);
    bool accepted = pieces.size() == 4 && pieces[0] == "auth_response" && pieces[1] == kUser &&
                    pieces[3] == ExpectedResponse(kUser, kPassword, nonce, pieces[2]);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        accepted = accepted && !m_refuseLogin;
        ++(accepted ? m_logins : m_failedLogins);
    }
    if (!accepted) {
        connection.Send("401 authentication failed");
        return false;
    }
    return connection.Send("200 logged in");
}

bool FakeCloudServer::Command(Connection& connection, const std::string& line)
{
    const std::vector<std::string> pieces = Pieces(line);
    if (pieces.size() >= 8 && pieces[1] == "ContentCheck") {
        Answer answer = Answer::kClean;
        std::chrono::milliseconds trickleGap{0};
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_checks.push_back(line);
            answer = m_spam.count(pieces[5]) != 0 ? Answer::kSpam : m_answer;
            if (m_trickles > 0) {
                --m_trickles;
                trickleGap = m_trickleGap;
            }
            m_changed.notify_all();
        }
        if (trickleGap.count() > 0) {
            const bool whole = connection.Trickle(pieces[0] + " 202 known spam\r\n" + pieces[0] + " done\r\n", trickleGap);
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_trickled;
            m_changed.notify_all();
            return whole;
        }
        switch (answer) {
            case Answer::kSpam:
                return connection.Send(pieces[0] + " 202 known spam") && connection.Send(pieces[0] + " done");
            case Answer::kClean:
                return connection.Send(pieces[0] + " 200 not known");
            case Answer::kError:
                return connection.Send(pieces[0] + " 500 internal error");
            case Answer::kSilent:
                return true;
            case Answer::kHold:
                WaitForRelease();
                return connection.Send(pieces[0] + " 200 not known");
            case Answer::kClose:
                return false;
            case Answer::kOtherMail: {
                const std::string other = std::to_string(std::strtol(pieces[0].c_str(), nullptr, 10) + 1000);
                return connection.Send(other + " 202 known spam") && connection.Send(other + " done");
            }
        }
    }
    if (pieces.size() == 4 && pieces[1] == "UploadContent") {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_uploads.push_back(line);
        }
        const long count = std::strtol(pieces[2].c_str(), nullptr, 10);
        std::string mail;
        std::string content;
        for (long index = 0; index < count; ++index) {
            if (!connection.ReadLine(content)) {
                return false;
            }
            Record(content);
            mail += (index == 0 ? "" : "\n") + content;
        }
        std::string code;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_uploadedMails.push_back(mail);
            code = m_uploadCode;
            m_changed.notify_all();
        }
        if (code.empty()) {
            return false;
        }
        return connection.Send(pieces[0] + " " + code + " upload");
    }
    return connection.Send("500 unknown command");
}

}  // namespace testsupport
