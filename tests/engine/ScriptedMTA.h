#pragma once
// An MTA played by script behind every MTA connection this process makes
// (MTAConnection's PeerConnection) while the object lives. Each connection
// is greeted, every command line gets the reply set for its verb (its
// first word in upper case; "." for the end of a mail's data, whose lines
// after a 354 are the mail's), and a reply may come late: a read whose
// time-out is shorter than that runs out at once, with the socket's
// TCPSocketTimeoutException, as a real receive does once it has waited it
// out; a reply in time is there at once. So a test proves a time-out and
// what follows it without waiting on any clock and without a network.
// Each connection's lines and each read's time-out are kept.
//
// Thread safety: safe from any thread; session threads use its connections
// while the test sets replies and reads what was kept. One at a time.

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ScriptedMTA {
public:
    // A reply that never comes.
    static constexpr int kNever = std::numeric_limits<int>::max();
    static constexpr const char* kGreeting = "greeting";

    // One read of a reply: the line it awaited the reply to (kGreeting for
    // the greeting, empty when none was due), its time-out and whether it
    // ran out.
    struct Read {
        std::string awaited;
        int timeoutMs = 0;
        bool timedOut = false;
    };

    ScriptedMTA();
    ~ScriptedMTA();
    ScriptedMTA(const ScriptedMTA&) = delete;
    ScriptedMTA& operator=(const ScriptedMTA&) = delete;

    // The verb's reply (lines joined by CR LF) from now on, lateMs after
    // its command; kGreeting sets the greeting.
    void SetReply(const std::string& verb, const std::string& reply, int lateMs = 0);

    // Every line each connection received, data lines included, in the
    // order the connections were made.
    std::vector<std::vector<std::string>> ConnectionLines() const;
    std::vector<Read> Reads() const;
    // The data of each mail whose end of data arrived, lines joined by LF.
    std::vector<std::string> Mails() const;
    // Waits (a hang guard) until count connections were closed.
    [[nodiscard]] bool WaitForClosed(size_t count) const;

private:
    // What the connections share; a connection that a parked session
    // thread still holds keeps it alive after the test.
    class Script;
    class Peer;
    std::shared_ptr<Script> m_script;
};

}  // namespace testsupport
