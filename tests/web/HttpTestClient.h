#pragma once
// A plain HTTP/1.1 client for tests against a web listener on 127.0.0.0/8:
// sends raw request bytes and reads answers one at a time by their
// Content-Length, keeping what follows for the next answer, so keep-alive
// and pipelining can be checked.

#include "tests/support/BoundedWait.h"
#include "tests/support/LoopbackSocket.h"

#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

struct HttpAnswer {
    int status = 0;  // 0: no complete answer arrived
    std::string head;
    // Lower-cased names.
    std::map<std::string, std::string> headers;
    std::string body;

    std::string Header(const std::string& lowerName) const;
};

class HttpTestClient {
public:
    // source: the local address to connect from, e.g. "127.0.0.2".
    explicit HttpTestClient(uint16_t port, const std::string& source = "127.0.0.1");

    bool IsConnected() const { return m_fd.IsValid(); }
    bool Send(const std::string& raw);
    // The next answer; status 0 when none is complete within timeoutMs.
    HttpAnswer Read(int timeoutMs = testsupport::kHangGuardMs);
    HttpAnswer Exchange(const std::string& raw, int timeoutMs = testsupport::kHangGuardMs);
    // True when the server closed the connection within timeoutMs.
    bool WaitClosed(int timeoutMs);
    void Close() { m_fd.Reset(); }

private:
    // Waits for more bytes; false on time-out or close.
    bool Receive(int timeoutMs);

    UniqueFd m_fd;
    std::string m_buffer;
    bool m_closed = false;
};

}  // namespace testsupport
