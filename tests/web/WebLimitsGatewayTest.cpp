// The real program's web port against hostile clients: heads and bodies
// that trickle, heads above their bound, NUL bytes, two lengths, folded
// lines; one address holding many connections while another browses; and
// what big heads cost the program in memory.

#include "tests/support/BoundedWait.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TextFile.h"
#include "tests/web/HttpTestClient.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

// Guards against a hang; a working program answers long before.
constexpr int kGuardMs = testsupport::kHangGuardMs;
// Connections from 127.0.0.1 count as this outside address.
constexpr const char* kOutsideClient = "test_client_ip=203.0.113.7\n";
constexpr const char* kOutsideSource = "127.0.0.1";
constexpr const char* kOtherSource = "127.0.0.2";
constexpr const char* kPageRequest = "GET /Main.srv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class WebLimitsGatewayTest : public testing::Test {
protected:
    void Start(const std::string& settings)
    {
        testsupport::GatewaySetup setup;
        setup.settings = std::string("use_setup_wizard=0\n") + kOutsideClient + settings;
        setup.pages = true;
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        m_port = m_gateway.WebPort();
    }

    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0);
        }
    }

    std::unique_ptr<HttpTestClient> Connect(const std::string& source) const
    {
        return std::make_unique<HttpTestClient>(m_port, source);
    }

    // A page from an address of its own.
    int PageStatus() const { return Connect(kOtherSource)->Exchange(kPageRequest, kGuardMs).status; }

    // The program's resident memory in kB (VmRSS or VmHWM, its peak).
    long Memory(const std::string& field) const
    {
        for (const std::string& line : testsupport::ReadLines("/proc/" + std::to_string(m_gateway.ProcessId()) +
                                                              "/status")) {
            if (line.starts_with(field + ":")) {
                return std::stol(line.substr(field.size() + 1));
            }
        }
        return -1;
    }

    testsupport::LoopbackListener m_mta;
    testsupport::Gateway m_gateway;
    uint16_t m_port = 0;
};

// Sends the piece again and again, a pause between, until the program
// closes the connection or the case is over.
class Trickle {
public:
    Trickle(HttpTestClient& client, std::string piece, std::chrono::milliseconds pause)
    {
        if (piece.empty()) {
            return;
        }
        m_thread = std::thread([this, &client, piece, pause] {
            while (!m_stop && client.Send(piece)) {
                std::this_thread::sleep_for(pause);
            }
        });
    }
    ~Trickle()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    Trickle(const Trickle&) = delete;
    Trickle& operator=(const Trickle&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Whole requests, read under a time-out only a hang reaches.
TEST_F(WebLimitsGatewayTest, HostileRequestsAreAnsweredAndTheConnectionCloses)
{
    Start("");
    const std::string form = "POST /Main.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"a head above 64 KiB", "GET /Main.srv HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
        {"an escaped NUL in a parameter", "GET /Domains.srv?Description=da%00b' HTTP/1.1\r\n\r\n", 400},
        {"a raw NUL in a header", "GET /Main.srv HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s, 400},
        {"a raw NUL in a form body", form + "Content-Length: 8\r\n\r\nuserid=\0"s, 400},
        {"two different lengths", form + "Content-Length: 3\r\nContent-Length: 30\r\n\r\na=1", 400},
        {"a folded header line", "GET /Main.srv HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n", 400},
        {"a line of bare CRs that would end the head", "GET /Main.srv HTTP/1.1\r\n\r\r\nGET /Main.srv HTTP/1.1\r\n\r\n",
         400},
        {"a header line starting with a bare CR", "GET /Main.srv HTTP/1.1\r\n\rX-A: one\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<HttpTestClient> client = Connect(kOtherSource);
        ASSERT_TRUE(client->Send(c.request));
        EXPECT_EQ(client->Read(kGuardMs).status, c.status);
        EXPECT_TRUE(client->WaitClosed(kGuardMs));
    }
    EXPECT_EQ(PageStatus(), 200);
}

// Heads and bodies that never complete run into the time-out; each case
// asserts only that it ran out, not when.
TEST_F(WebLimitsGatewayTest, RequestsThatDoNotArriveInTimeAre408AndTheConnectionCloses)
{
    Start("webrequest_timeout=300\n");
    const std::string form = "POST /Main.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    const struct {
        const char* name;
        std::string first;    // sent at once
        std::string trickle;  // then sent every 100 ms until the close
    } cases[] = {
        {"a head that trickles a line at a time", "GET /Main.srv HTTP/1.1\r\n", "X-Slow: 1\r\n"},
        {"a request line that trickles", "GET /Main.s", "r"},
        {"a body announced and never sent", form + "Content-Length: 100\r\n\r\n", ""},
        {"a body that trickles", form + "Content-Length: 100\r\n\r\nuserid=", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<HttpTestClient> client = Connect(kOtherSource);
        ASSERT_TRUE(client->Send(c.first));
        const Trickle trickle(*client, c.trickle, 100ms);
        EXPECT_EQ(client->Read(kGuardMs).status, 408);
        EXPECT_TRUE(client->WaitClosed(kGuardMs));
    }
}

TEST_F(WebLimitsGatewayTest, SixtySlowClientsOfOneAddressLeaveChannelsForOthers)
{
    // The slow heads keep within their time here: only the share of their
    // address can keep them from taking every channel.
    Start("");
    constexpr size_t kSlowClients = 60;
    constexpr size_t kShare = 25;  // half of the default max_web_channel
    std::vector<std::unique_ptr<HttpTestClient>> slow;
    for (size_t i = 0; i < kSlowClients; ++i) {
        slow.push_back(Connect(kOutsideSource));
        ASSERT_TRUE(slow.back()->Send("GET /Main.srv HTTP/1.1\r\nX-Slow: 1\r\n"));
    }
    // Connections are taken in the order they came.
    for (size_t i = kShare; i < kSlowClients; ++i) {
        EXPECT_TRUE(slow[i]->WaitClosed(kGuardMs)) << "client " << i << " past the share";
    }
    EXPECT_EQ(PageStatus(), 200);
    for (size_t i = 0; i < kShare; ++i) {
        EXPECT_FALSE(slow[i]->WaitClosed(1)) << "client " << i << " was dropped before the page was served";
    }
}

TEST_F(WebLimitsGatewayTest, BigHeadsDoNotGrowTheProgramsMemory)
{
    Start("");
    ASSERT_EQ(PageStatus(), 200);
    const long idle = Memory("VmRSS");
    ASSERT_GT(idle, 0);
    constexpr int kClients = 10;
    constexpr int kLines = 98;
    const std::string line = "X-Big: " + std::string(1024 * 1024, 'a') + "\r\n";
    std::vector<std::unique_ptr<HttpTestClient>> clients;
    std::vector<std::thread> senders;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(Connect(kOtherSource));
        HttpTestClient& client = *clients.back();
        senders.emplace_back([&client, &line] {
            if (!client.Send("GET /Main.srv HTTP/1.1\r\n")) {
                return;
            }
            for (int sent = 0; sent < kLines && client.Send(line); ++sent) {
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();  // each ends once the program has closed its connection
    }
    for (const auto& client : clients) {
        EXPECT_TRUE(client->WaitClosed(kGuardMs));
    }
    EXPECT_LT(Memory("VmHWM") - idle, 64 * 1024) << "kB above the idle " << idle << " kB";
    EXPECT_EQ(PageStatus(), 200);
}

}  // namespace
