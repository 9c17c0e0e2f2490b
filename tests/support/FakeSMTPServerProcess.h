#pragma once
// A FakeSMTPServer that runs in a child process of its own (this test
// program started again in a helper mode), configured and asked over a
// socket pair. For tests that run the real program into a short MTA
// time-out: the test process may be stalled for seconds (a loaded machine)
// while the program runs on, and only a peer of another process still
// answers every line but the one under test at once.
//
// It offers the part of FakeSMTPServer's interface those tests use, with
// the same meaning. The child listens on 127.0.0.1 only and ends with this
// object, or when the test process dies (its end of the pair closes, and
// the kernel kills it when the thread that made it ends: make it on a
// thread that outlives it, as a test's own thread does). Calls are
// serialised: safe from any thread; each waits for the child's answer.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/LoopbackSocket.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class FakeSMTPServerProcess {
public:
    // Starts the child; returns once it listens. Throws std::runtime_error
    // when it cannot start.
    FakeSMTPServerProcess();
    ~FakeSMTPServerProcess();

    FakeSMTPServerProcess(const FakeSMTPServerProcess&) = delete;
    FakeSMTPServerProcess& operator=(const FakeSMTPServerProcess&) = delete;

    // Called first by the main of every test program: in the helper mode
    // it serves until its parent closes the pair and gives the exit code;
    // otherwise nothing.
    static std::optional<int> ServeIfAsked(int argc, char** argv);

    uint16_t Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }

    void SetReply(const std::string& verb, const std::string& reply);
    void SetLineReply(const std::string& line, const std::string& reply);
    void SetHoldEnvelopeReplies(bool on);
    void SetNextReply(const std::string& verb, std::optional<std::string> reply, bool closeAfter);
    void HoldReplies(const std::string& verb);
    void ReleaseReplies();

    std::vector<std::string> Lines() const;
    std::vector<std::string> Mails() const;
    std::vector<ReceivedMail> ReceivedMails() const;
    std::vector<std::string> EarlyLines() const;
    int ConnectionCount() const;
    std::vector<std::vector<std::string>> ConnectionLines() const;
    bool WaitForEndedConnections(int count, int timeoutMs = kHangGuardMs) const;
    bool WaitForMails(size_t count, std::chrono::milliseconds limit = kHangGuard) const;

private:
    // Closes the pair and reaps the child.
    void End();
    // Sends a request and returns the child's answer; throws
    // std::runtime_error when the child is gone or did not understand.
    std::vector<std::string> Ask(const std::vector<std::string>& request) const;

    pid_t m_child = -1;
    UniqueFd m_control;
    uint16_t m_port = 0;
    mutable std::mutex m_lock;
};

}  // namespace testsupport
