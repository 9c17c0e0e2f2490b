#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

sockaddr_in MakeAddress(const std::string& address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return result;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

int UniqueFd::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::Reset(int fd)
{
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
}

LoopbackListener::LoopbackListener(const std::string& address, uint16_t port, int backlog)
    : m_fd(socket(AF_INET, SOCK_STREAM, 0))
{
    const int on = 1;
    setsockopt(m_fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in bound = MakeAddress(address, port);
    socklen_t length = sizeof(bound);
    if (bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 || listen(m_fd.Get(), backlog) != 0 ||
        getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    m_port = ntohs(bound.sin_port);
}

std::vector<LoopbackListener> ListenOnOnePort(const std::vector<std::string>& addresses)
{
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::vector<LoopbackListener> listeners;
        listeners.emplace_back(addresses.front());
        try {
            for (size_t i = 1; i < addresses.size(); ++i) {
                listeners.emplace_back(addresses[i], listeners.front().Port());
            }
            return listeners;
        } catch (const std::runtime_error&) {
            // Another process holds the port on one of the addresses.
        }
    }
    throw std::runtime_error("no port free on every address after " + std::to_string(kAttempts) + " tries");
}

UniqueFd LoopbackListener::Accept(int timeoutMs)
{
    pollfd entry{m_fd.Get(), POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) {
        return UniqueFd();
    }
    return UniqueFd(accept(m_fd.Get(), nullptr, nullptr));
}

UniqueFd ConnectTo(const std::string& address, uint16_t port, const std::string& source)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (!source.empty()) {
        const sockaddr_in local = MakeAddress(source, 0);
        if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
            return UniqueFd();
        }
    }
    const sockaddr_in peer = MakeAddress(address, port);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
        return UniqueFd();
    }
    return fd;
}

bool SendText(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t count = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}

std::string ReceiveUntil(int fd, const std::string& ending, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string received;
    while (Clock::now() < deadline && (ending.empty() || !received.ends_with(ending))) {
        pollfd entry{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (poll(&entry, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(count));
    }
    return received;
}

std::string ReceiveUntilClosed(int fd, int timeoutMs)
{
    return ReceiveUntil(fd, "", timeoutMs);
}

void ResetConnection(UniqueFd& fd)
{
    const linger abort{1, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    fd.Reset();
}

uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool ConnectionTo(uint16_t port, const std::set<uint16_t>& besides)
{
    // A connection that has ended (TIME_WAIT and the like) may be another
    // process's, from before the port was this test's.
    constexpr const char* kEstablished = "01";
    constexpr const char* kSynSent = "02";
    constexpr const char* kLoopback = "0100007F";
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        const auto portOf = [](const std::string& address) {
            return static_cast<uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        const bool opening = state == kEstablished || state == kSynSent;
        if (opening && remote.rfind(kLoopback, 0) == 0 && portOf(remote) == port &&
            besides.count(portOf(local)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace testsupport
