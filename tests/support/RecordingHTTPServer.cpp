/*
 * Answers one client at a time on a background thread and keeps the raw bytes each connection
 * sent. Run accepts and Serve reads and replies, while the test thread sets the reply and reads
 * the records under m_lock. A connection is recorded as one entry when Serve's loop ends, which
 * wakes the waiting test.
 */
#include "tests/support/RecordingHTTPServer.h"

#include "tests/support/BoundedWait.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace testsupport {

namespace {

// Accept and poll wake this often to look at m_stop, so a quiet client cannot hold up the
// destructor.
constexpr int kPollMs = 50;
// A client that neither sends nor closes for this long is given up.
constexpr int kIdleLimitMs = testsupport::kHangGuardMs;

// The length of the first complete request in the bytes, or 0.
size_t CompleteRequestLength(const std::string& bytes)
{
    const size_t headerEnd = bytes.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        return 0;
    }
    std::string lower = bytes.substr(0, headerEnd);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t bodyLength = 0;
    // The leading CR LF ties the match to a line start; 17 is the length of the searched text.
    const size_t field = lower.find("\r\ncontent-length:");
    if (field != std::string::npos) {
        bodyLength = std::stoul(lower.substr(field + 17));
    }
    // With headerEnd 50 and a body of 10 the total is 64, so 60 bytes give 0.
    const size_t total = headerEnd + 4 + bodyLength;
    return bytes.size() >= total ? total : 0;
}

}  // namespace

// m_thread is declared last, so everything Run uses exists before it starts.
RecordingHTTPServer::RecordingHTTPServer() : m_thread([this] { Run(); }) {}

RecordingHTTPServer::~RecordingHTTPServer()
{
    m_stop = true;
    m_thread.join();
}

void RecordingHTTPServer::SetReply(const std::string& bytes, bool closeAfter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_reply = bytes;
    m_closeAfter = closeAfter;
    m_silent = false;
}

void RecordingHTTPServer::SetSilent()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_silent = true;
}

std::vector<std::string> RecordingHTTPServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

bool RecordingHTTPServer::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_requests.size() >= count; });
}

void RecordingHTTPServer::Run()
{
    while (!m_stop) {
        UniqueFd client = m_listener.Accept(kPollMs);
        if (client.IsValid()) {
            Serve(client.Get());
        }
    }
}

void RecordingHTTPServer::Serve(int fd)
{
    std::string received;
    size_t answered = 0;
    bool closed = false;
    int idleMs = 0;
    while (!m_stop && idleMs < kIdleLimitMs) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) {
            idleMs += kPollMs;
            continue;
        }
        idleMs = 0;
        char buffer[65536];
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(count));
        const size_t length = closed ? 0 : CompleteRequestLength(received.substr(answered));
        if (length == 0) {
            continue;
        }
        answered += length;
        std::string reply;
        bool closeAfter = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_silent) {
                // The request already counts as answered, so a later SetReply does not answer it.
                continue;
            }
            reply = m_reply;
            closeAfter = m_closeAfter;
        }
        SendText(fd, reply);
        if (closeAfter) {
            // Only the sending side closes: what the client still sends is recorded, but no longer
            // answered.
            shutdown(fd, SHUT_WR);
            closed = true;
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // A client that sent nothing adds an empty string.
    m_requests.push_back(received);
    m_recorded.notify_all();
}

}  // namespace testsupport
