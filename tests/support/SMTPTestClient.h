#pragma once
// An SMTP client for tests: connects to a port on 127.0.0.1, sends lines
// and reads whole replies (every line up to the one without "-" after its
// code). Replies come back as their lines joined by "\n", so a test can
// compare a multi-line reply in one expectation; a reply that does not come
// reads as kTimedOut, a connection the server closed as kClosed.
// One client belongs to one thread.

#include "tests/support/LoopbackSocket.h"

#include <cstdint>
#include <string>

namespace testsupport {

class SMTPTestClient {
public:
    static constexpr const char* kTimedOut = "<timed out>";
    static constexpr const char* kClosed = "<closed>";
    // As long as RFC 5321 (4.5.3.2) lets a client wait for a command's
    // reply: a slowed gateway is not a silent one. Only a hang meets it.
    static constexpr int kDefaultTimeoutMs = 5 * 60 * 1000;
    // And for the reply to the final dot.
    static constexpr int kDotTimeoutMs = 10 * 60 * 1000;

    // From the source address when one is given.
    explicit SMTPTestClient(uint16_t port, const std::string& address = "127.0.0.1", const std::string& source = "");

    bool IsConnected() const { return m_fd.IsValid(); }

    // Sends the text followed by CR LF.
    bool Send(const std::string& line);
    // The next whole reply.
    std::string ReadReply(int timeoutMs = kDefaultTimeoutMs);
    // Send, then ReadReply.
    std::string Command(const std::string& line, int timeoutMs = kDefaultTimeoutMs);
    // True when the server closes the connection within the limit without
    // sending anything more.
    bool WaitClosed(int timeoutMs = kDefaultTimeoutMs);
    void Close() { m_fd.Reset(); }

private:
    // One line without CR LF, kTimedOut or kClosed.
    std::string ReadLine(int timeoutMs);

    UniqueFd m_fd;
    std::string m_buffer;
};

}  // namespace testsupport
