#pragma once
// A cloud reputation service for tests, speaking the "QPV/1" line
// protocol on 127.0.0.1 (a port the test picks, or one the system picks):
// it greets, takes the protocol announcement, sends a challenge with a
// fresh nonce, checks the client's digest response against its own user
// name and password, then answers content checks and uploads. It records
// every line it receives, in arrival order.
//
// Behaviours a test can choose: the greeting line; refusing every login
// (401) whatever the response; the answer to content checks (spam, clean,
// an error code, silence, closing the connection, another mail's verdict);
// the next checks' spam verdict trickled a byte at a time; the answer to
// uploads. Mails whose MD5 the test marks are spam whatever the default.
// Each connection runs on its own thread; safe to configure and query from
// the test thread while clients talk to it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeCloudServer {
public:
    enum class Answer {
        kSpam,    // "<id> 202 ..." and one more line
        kClean,   // "<id> 200 ..."
        kError,   // "<id> 500 ..."
        kSilent,  // no reply; the connection stays open
        kClose,   // the connection closes without a reply
        kHold,    // no reply until ReleaseChecks, then kClean
        kOtherMail,  // a spam verdict naming another mail's id
    };

    static constexpr const char* kUser = "site-user";
    static constexpr const char* kPassword = "s3cret pass";

    explicit FakeCloudServer(uint16_t port = 0);
    ~FakeCloudServer();

    FakeCloudServer(const FakeCloudServer&) = delete;
    FakeCloudServer& operator=(const FakeCloudServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }
    // Settings-file lines that point a zarn program at this service.
    std::string Settings() const;

    void SetGreeting(const std::string& line);
    // Answers 401 to every login.
    void SetRefuseLogin(bool on);
    void SetCheckAnswer(Answer answer);
    // Held checks get their clean answer now, and later ones at once.
    void ReleaseChecks();
    // The next count content checks get a spam verdict sent one byte per
    // gap, until the client closes; later ones the usual answer.
    void TrickleChecks(int count, std::chrono::milliseconds gap);
    // Content checks whose verdict was trickled to its end or to the
    // client's close.
    int TrickledCount() const;
    void MarkSpam(const std::string& md5Hex);
    // The code of the upload reply ("201" stored, "409" refused, ...); an
    // empty code closes the connection instead.
    void SetUploadCode(const std::string& code);

    std::vector<std::string> Lines() const;
    // The content-check lines and the first line of each upload.
    std::vector<std::string> Checks() const;
    std::vector<std::string> Uploads() const;
    // The lines of each complete upload, joined with "\n".
    std::vector<std::string> UploadedMails() const;
    int ConnectionCount() const;
    // Waits until at least count connections have ended (either side closed).
    bool WaitForEndedConnections(int count, int timeoutMs) const;
    int LoginCount() const;
    int FailedLoginCount() const;
    // Waits until there are at least count checks or uploads.
    bool WaitForChecks(size_t count, int timeoutMs) const;
    bool WaitForUploadedMails(size_t count, int timeoutMs) const;

    // The digest response a client must send, computed independently.
    static std::string ExpectedResponse(const std::string& user, const std::string& password, const std::string& nonce,
                                        const std::string& cnonce);
    static std::string Md5Hex(const std::string& text);

private:
    struct Connection;

    void AcceptLoop();
    void Serve(int handle);
    bool LogIn(Connection& connection);
    bool Command(Connection& connection, const std::string& line);
    void WaitForRelease();
    void Record(const std::string& line);

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::string m_greeting = "200 QPV/1 fake cloud ready";
    bool m_refuseLogin = false;
    Answer m_answer = Answer::kClean;
    int m_trickles = 0;
    int m_trickled = 0;
    std::chrono::milliseconds m_trickleGap{0};
    std::set<std::string> m_spam;
    std::string m_uploadCode = "201";
    std::vector<std::string> m_lines;
    std::vector<std::string> m_checks;
    std::vector<std::string> m_uploads;
    std::vector<std::string> m_uploadedMails;
    int m_connections = 0;
    int m_endedConnections = 0;
    int m_logins = 0;
    int m_failedLogins = 0;
    std::thread m_acceptThread;
    std::vector<std::thread> m_sessions;
};

}  // namespace testsupport
