#pragma once
// Plain POSIX sockets on 127.0.0.0/8 for tests that need the other end of a
// connection without the socket classes under test.

#include "tests/support/BoundedWait.h"
#include "tests/support/PortLease.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Closes the descriptor it holds.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// A listening TCP socket on address:port (port 0 lets the system pick).
class LoopbackListener {
public:
    explicit LoopbackListener(const std::string& address = "127.0.0.1", uint16_t port = 0, int backlog = 16);

    uint16_t Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }
    int Handle() const { return m_fd.Get(); }
    // The next connection, or an invalid descriptor after timeoutMs.
    UniqueFd Accept(int timeoutMs = kHangGuardMs);

private:
    UniqueFd m_fd;
    uint16_t m_port = 0;
};

// Listeners on one port at each of the addresses (at least one): a port
// free on one address may be held on another, so every bind is tried and
// a new port picked when one fails.
std::vector<LoopbackListener> ListenOnOnePort(const std::vector<std::string>& addresses);

// A blocking TCP connection to address:port, from the source address when
// one is given (another 127.x address plays another client); invalid when
// refused.
UniqueFd ConnectTo(const std::string& address, uint16_t port, const std::string& source = "");
bool SendText(int fd, const std::string& text);
// Everything the peer sends until it closes or timeoutMs passes.
std::string ReceiveUntilClosed(int fd, int timeoutMs = kHangGuardMs);
// Everything the peer sends until what came ends with ending (a reply's
// last line, say), it closes or timeoutMs passes.
std::string ReceiveUntil(int fd, const std::string& ending, int timeoutMs);
// Closes with a reset instead of an orderly close.
void ResetConnection(UniqueFd& fd);

// The local port of a socket.
uint16_t LocalPort(int fd);
// A connection to 127.0.0.1:port that is opening (a SYN unanswered) or
// open, from none of the local ports besides: what the machine's TCP table
// lists.
bool ConnectionTo(uint16_t port, const std::set<uint16_t>& besides);

}  // namespace testsupport
