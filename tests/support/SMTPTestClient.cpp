/*
 * Speaks SMTP line by line over a plain socket for tests. Command sends a line and gathers the
 * reply through ReadReply, which calls ReadLine until a reply's last line. Bytes read past a line
 * stay in m_buffer for the next call, so replies must be read in the order they come.
 */
#include "tests/support/SMTPTestClient.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

bool IsLastLine(const std::string& line)
{
    // "250-SIZE" has more lines to follow, "250 OK" ends the reply, and so does a bare "250".
    return line.size() <= 3 || line[3] != '-';
}

}  // namespace

SMTPTestClient::SMTPTestClient(uint16_t port, const std::string& address, const std::string& source)
    : m_fd(ConnectTo(address, port, source))
{
}

bool SMTPTestClient::Send(const std::string& line)
{
    return m_fd.IsValid() && SendText(m_fd.Get(), line + "\r\n");
}

std::string SMTPTestClient::ReadLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // A line already buffered is returned even when the time is up.
        const size_t lineFeed = m_buffer.find('\n');
        if (lineFeed != std::string::npos) {
            std::string line = m_buffer.substr(0, lineFeed);
            m_buffer.erase(0, lineFeed + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!m_fd.IsValid() || left <= 0) {
            return kTimedOut;
        }
        pollfd entry{m_fd.Get(), POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t count = recv(m_fd.Get(), chunk, sizeof(chunk), 0);
        if (count <= 0) {
            return kClosed;
        }
        m_buffer.append(chunk, static_cast<size_t>(count));
    }
}

std::string SMTPTestClient::ReadReply(int timeoutMs)
{
    std::string reply;
    while (true) {
        // The timeout holds for each line, not for the whole reply.
        const std::string line = ReadLine(timeoutMs);
        if (line == kTimedOut || line == kClosed) {
            // Lines that came before a timeout or close are kept, with the marker last.
            return reply.empty() ? line : reply + "\n" + line;
        }
        reply += reply.empty() ? line : "\n" + line;
        if (IsLastLine(line)) {
            return reply;
        }
    }
}

std::string SMTPTestClient::Command(const std::string& line, int timeoutMs)
{
    if (!Send(line)) {
        return kClosed;
    }
    return ReadReply(timeoutMs);
}

bool SMTPTestClient::WaitClosed(int timeoutMs)
{
    // Unread bytes, or a line that still arrives, give false.
    return m_buffer.empty() && ReadLine(timeoutMs) == kClosed;
}

}  // namespace testsupport
