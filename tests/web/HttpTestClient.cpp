/*
 * Opens a TCP connection from a chosen loopback address and cuts the received byte stream into
 * answers. Receive appends what arrives to one buffer; Read waits there for a complete head, then
 * for as many body bytes as Content-Length asks, and removes just that answer, so bytes behind it
 * stay for the next Read. A time-out or a close gives an answer with status 0, and a close is
 * remembered for the calls that follow.
 */
#include "tests/web/HttpTestClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace testsupport {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Held at 0 because poll takes a negative time-out as waiting for ever; with 0 it still picks
    // up bytes that are already there.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

std::string HttpAnswer::Header(const std::string& lowerName) const
{
    const auto found = headers.find(lowerName);
    return found == headers.end() ? "" : found->second;
}

HttpTestClient::HttpTestClient(uint16_t port, const std::string& source)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    // The local port stays 0, so the system picks a free one and only the address is fixed for the
    // server to see.
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        return;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        return;
    }
    m_fd = std::move(fd);
}

bool HttpTestClient::Send(const std::string& raw)
{
    return m_fd.IsValid() && SendText(m_fd.Get(), raw);
}

bool HttpTestClient::Receive(int timeoutMs)
{
    if (!m_fd.IsValid() || m_closed) {
        return false;
    }
    pollfd ready{m_fd.Get(), POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) {
        return false;
    }
    char chunk[65536];
    const ssize_t count = recv(m_fd.Get(), chunk, sizeof(chunk), 0);
    // 0 is the peer's close and a negative count an error; both end the connection for good, while
    // a time-out above leaves m_closed unset.
    if (count <= 0) {
        m_closed = true;
        return false;
    }
    m_buffer.append(chunk, static_cast<size_t>(count));
    return true;
}

HttpAnswer HttpTestClient::Read(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t headEnd = m_buffer.find("\r\n\r\n");
    while (headEnd == std::string::npos) {
        if (!Receive(RemainingMs(deadline))) {
            return {};
        }
        headEnd = m_buffer.find("\r\n\r\n");
    }
    HttpAnswer answer;
    answer.head = m_buffer.substr(0, headEnd + 4);
    size_t lineStart = answer.head.find("\r\n") + 2;
    while (lineStart < headEnd) {
        const size_t lineEnd = answer.head.find("\r\n", lineStart);
        const std::string line = answer.head.substr(lineStart, lineEnd - lineStart);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            answer.headers.emplace(Lower(line.substr(0, colon)), line.substr(line.find_first_not_of(' ', colon + 1)));
        }
        lineStart = lineEnd + 2;
    }
    const std::string length = answer.Header("content-length");
    const size_t bodyLength = length.empty() ? 0 : std::stoul(length);
    while (m_buffer.size() < headEnd + 4 + bodyLength) {
        if (!Receive(RemainingMs(deadline))) {
            // The head and the partial body stay in the buffer, so a later Read starts again at
            // the same answer.
            return {};
        }
    }
    answer.body = m_buffer.substr(headEnd + 4, bodyLength);
    m_buffer.erase(0, headEnd + 4 + bodyLength);
    // In "HTTP/1.1 200 OK" the version takes 8 characters and a blank, so the code is at 9 to 11.
    answer.status = std::stoi(answer.head.substr(9, 3));
    return answer;
}

HttpAnswer HttpTestClient::Exchange(const std::string& raw, int timeoutMs)
{
    if (!Send(raw)) {
        return {};
    }
    return Read(timeoutMs);
}

bool HttpTestClient::WaitClosed(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Bytes still arriving are buffered and the wait goes on with what is left of the time.
    while (!m_closed && RemainingMs(deadline) > 0) {
        Receive(RemainingMs(deadline));
    }
    return m_closed;
}

}  // namespace testsupport
