#pragma once
// An HTTP server on 127.0.0.1 for client tests. It takes one connection at a
// time, records every byte the client sends on it until the client closes,
// and answers each complete request (header and Content-Length body) with
// the reply bytes set for it, or stays silent. Safe to configure from the
// test thread while it runs.

#include "tests/support/BoundedWait.h"
#include "tests/support/LoopbackSocket.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RecordingHTTPServer {
public:
    RecordingHTTPServer();
    ~RecordingHTTPServer();

    RecordingHTTPServer(const RecordingHTTPServer&) = delete;
    RecordingHTTPServer& operator=(const RecordingHTTPServer&) = delete;

    uint16_t Port() const { return m_listener.Port(); }
    std::string PortText() const { return m_listener.PortText(); }

    // The raw bytes sent after a complete request. With closeAfter the
    // server closes its side right after them.
    void SetReply(const std::string& bytes, bool closeAfter = false);
    // Reads requests but never answers.
    void SetSilent();

    // The bytes of each connection the client has closed, in order.
    std::vector<std::string> Requests() const;
    // Waits until that many connections were closed and recorded.
    bool WaitForRequests(size_t count, int timeoutMs = kHangGuardMs) const;

private:
    void Run();
    void Serve(int fd);

    LoopbackListener m_listener;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_recorded;
    std::string m_reply;
    bool m_closeAfter = false;
    bool m_silent = false;
    std::vector<std::string> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace testsupport
