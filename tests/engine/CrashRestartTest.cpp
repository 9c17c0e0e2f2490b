// The real zarn program killed (SIGKILL, as a crash or the OOM killer ends
// it) while clients send mail, then started again at once while someone
// reads the database, ten times in a row: each start must come up on the
// database the crash left behind, its write-ahead log still to be
// recovered by whichever connection reads first.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;

constexpr int kCrashes = 10;
constexpr int kLoadClients = 4;
// Mails answered during one run before it is killed.
constexpr int kRepliesPerRun = 6;
// A hang guard only.
constexpr auto kLoadGuard = 2 * testsupport::kHangGuard;
// While the program is down a client tries again after this pause.
constexpr auto kReconnectPause = std::chrono::milliseconds(10);

// Clients sending mail after mail until stopped; every mail is new to the
// grey list, so each one writes rows.
class MailLoad {
public:
    explicit MailLoad(uint16_t port)
    {
        for (int client = 0; client < kLoadClients; ++client) {
            m_threads.emplace_back([this, port, client] { Run(port, client); });
        }
    }

    ~MailLoad()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    MailLoad(const MailLoad&) = delete;
    MailLoad& operator=(const MailLoad&) = delete;

    int Replies()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_replies;
    }

    bool WaitForReplies(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_replied.wait_for(lock, kLoadGuard, [&] { return m_replies >= count; });
    }

private:
    void Run(uint16_t port, int client)
    {
        for (int mail = 0; !m_stop; ++mail) {
            SMTPTestClient session(port);
            if (!session.IsConnected() || session.ReadReply().substr(0, 3) != "220") {
                std::this_thread::sleep_for(kReconnectPause);
                continue;
            }
            session.Command("HELO load.outside.example");
            session.Command("MAIL FROM:<s" + std::to_string(client) + "-" + std::to_string(mail) + "@outside.example>");
            session.Command("RCPT TO:<rcpt@local.test>");
            session.Command("DATA");
            const std::string reply = session.Command("Subject: load\r\n\r\nMail " + std::to_string(mail) + ".\r\n.");
            if (!reply.empty() && (reply[0] == '2' || reply[0] == '4' || reply[0] == '5')) {
                std::lock_guard<std::mutex> lock(m_lock);
                ++m_replies;
                m_replied.notify_all();
            }
            session.Command("QUIT");
        }
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_replied;
    int m_replies = 0;
    std::vector<std::thread> m_threads;
};

TEST(CrashRestartTest, EachStartRightAfterAKillUnderLoadComesUp)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    {
        MailLoad load(gateway.ProxyPort());
        for (int crash = 1; crash <= kCrashes; ++crash) {
            ASSERT_TRUE(load.WaitForReplies(load.Replies() + kRepliesPerRun)) << "no mail answered before crash " << crash;
            gateway.Kill();
            // Someone reads the database as the program starts again (an
            // administrator, a monitoring script): the first to read
            // recovers the log while the program opens the file.
            std::thread reader([&gateway] {
                try {
                    (void)gateway.Query("select count(*) from track;");
                } catch (const std::exception&) {
                    // Only the program's start is judged.
                }
            });
            const auto start = std::chrono::steady_clock::now();
            const bool started = gateway.Restart();
            reader.join();
            ASSERT_TRUE(started) << "the start after crash " << crash << ": " << gateway.Failure();
            RecordProperty("start_ms_" + std::to_string(crash),
                           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
        }
        ASSERT_TRUE(load.WaitForReplies(load.Replies() + kRepliesPerRun)) << "no mail answered after the last start";
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace
