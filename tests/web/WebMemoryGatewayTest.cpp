// What posts cost the real program in memory: 25 at once from one outside
// address (the share of the connections it may hold), each a form body
// just under the bound that applies to its client, before a login and
// from a logged-in mail user. The program holds each body about once, and
// once the posts' connections have ended their memory is back; another
// address logs in and is served meanwhile and after.

#include "tests/support/BoundedWait.h"
#include "tests/support/TextFile.h"
#include "tests/web/PageGateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::HttpAnswer;
using testsupport::HttpTestClient;
using testsupport::PageBrowser;

namespace {

constexpr int kGuardMs = testsupport::kHangGuardMs;
// Connections from 127.0.0.1 count as this outside address; the browser
// beside the posts comes from another.
constexpr const char* kOutsideSource = "127.0.0.1";
constexpr const char* kOtherSource = "127.0.0.2";
// Half of the default max_web_channel: what one outside address may hold.
constexpr size_t kShare = 25;
// A mail user's bound, set low so the case stays light.
constexpr size_t kUserBound = 4 * 1024 * 1024;
constexpr size_t kLoggedOutBound = 64 * 1024;
constexpr long kKb = 1024;
constexpr long kMostKeptKb = 64 * 1024;
// What a connection costs besides its body (its thread's stack and its
// buffers, more of them alive at once when the machine is busy): beside
// bodies of 64 KiB as much as the bodies themselves.
constexpr long kConnectionKb = 128;
// What the program's own minute passes first touch (their database pages)
// when a slow run's window spans them: idle, 0.5 MB in its first two
// minutes, 2.3 MB under AddressSanitizer; a starved run's posts spanned
// several passes.
constexpr long kBackgroundKb = 8 * 1024;

class WebMemoryGatewayTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef __SANITIZE_THREAD__
        GTEST_SKIP() << "ThreadSanitizer keeps a shadow of every byte touched, several times its size";
#endif
        testsupport::GatewaySetup setup;
        setup.settings = "test_client_ip=203.0.113.7\nwebrequest_max_content_length=" + std::to_string(kUserBound) + "\n";
#ifdef __SANITIZE_ADDRESS__
        // Freed blocks go back at once, as they do without the sanitizer.
        const char* options = std::getenv("ASAN_OPTIONS");
        setup.environment = {{"ASAN_OPTIONS", std::string(options == nullptr ? "" : options) + ":quarantine_size_mb=0"}};
#endif
        ASSERT_TRUE(m_gateway.Start(setup)) << m_gateway.Program().Failure();
    }

    void TearDown() override
    {
        if (m_gateway.Program().IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0);
        }
    }

    // The program's resident memory in kB (VmRSS, or VmHWM: its peak since
    // ResetPeak).
    long Memory(const std::string& field)
    {
        const std::string status = "/proc/" + std::to_string(m_gateway.Program().ProcessId()) + "/status";
        for (const std::string& line : testsupport::ReadLines(status)) {
            if (line.starts_with(field + ":")) {
                return std::stol(line.substr(field.size() + 1));
            }
        }
        return -1;
    }

    bool ResetPeak()
    {
        const std::string path = "/proc/" + std::to_string(m_gateway.Program().ProcessId()) + "/clear_refs";
        testsupport::WriteFile(path, "5");
        return Memory("VmHWM") > 0;
    }

    // A login and a page, from an address of its own.
    bool OtherAddressIsServed() const
    {
        PageBrowser browser(m_gateway.WebPort(), kOtherSource);
        return browser.LogIn("admin", testsupport::kAdminPassword) && browser.Get("/Main.srv").status == 200;
    }

    // One post, whole, until it is answered: a connection that comes
    // while the address's share is still held by ending ones is closed at
    // once, unread, and tried again. Its answer's status.
    int PostOnce(const std::string& request) const
    {
        int status = 0;
        (void)testsupport::WaitUntil([&] {
            HttpTestClient client(m_gateway.WebPort(), kOutsideSource);
            status = client.Send(request) ? client.Read(kGuardMs).status : 0;
            return status != 0;
        });
        return status;
    }

    // The posts at once; true when each was answered 200. The other
    // address is served while they are answered.
    bool Post(const std::string& request, bool& otherServed) const
    {
        std::vector<int> statuses(kShare, 0);
        std::vector<std::thread> posts;
        for (size_t i = 0; i < kShare; ++i) {
            posts.emplace_back([&, i] { statuses[i] = PostOnce(request); });
        }
        otherServed = OtherAddressIsServed();
        for (std::thread& post : posts) {
            post.join();
        }
        return std::all_of(statuses.begin(), statuses.end(), [](int status) { return status == 200; });
    }

    testsupport::PageGateway m_gateway;
};

struct PostCase {
    const char* name;
    bool loggedIn;
    size_t bound;
};

const PostCase kPostCases[] = {
    {"without a login", false, kLoggedOutBound},
    {"from a mail user", true, kUserBound},
};

TEST_F(WebMemoryGatewayTest, PostsAtOnceCostAboutTheirBodiesAndTheirMemoryGoesBack)
{
    for (const PostCase& c : kPostCases) {
        SCOPED_TRACE(c.name);
        PageBrowser client(m_gateway.WebPort(), kOutsideSource);
        std::string cookie;
        std::string token;
        if (c.loggedIn) {
            ASSERT_TRUE(client.LogIn(testsupport::kUser, testsupport::kUserPassword));
            cookie = "Cookie: sessionid=" + client.Session() + "\r\n";
            token = "&token=" + client.Token();
        }
        const std::string field = "NewAddress=";
        const std::string body = field + std::string(c.bound - 1 - field.size() - token.size(), 'a') + token;
        const std::string request = "POST /BlackListing.srv HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie +
                                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        // The first connections of a fresh program set up its threads'
        // memory: the same posts once before the measured ones.
        bool otherServed = false;
        ASSERT_TRUE(Post(request, otherServed));

        const long start = Memory("VmRSS");
        ASSERT_TRUE(ResetPeak());
        EXPECT_TRUE(Post(request, otherServed));
        const long peak = Memory("VmHWM");
        EXPECT_TRUE(otherServed);
        const long bodiesKb = static_cast<long>(kShare * body.size()) / kKb;
        const long connectionsKb = static_cast<long>(kShare) * kConnectionKb;
        EXPECT_LE(peak - start, bodiesKb * 3 / 2 + connectionsKb + kBackgroundKb)
            << "kB above the " << start << " kB before; bodies " << bodiesKb;
        // Given back once the posts' connections have ended.
        long now = 0;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            now = Memory("VmRSS");
            return now - start <= kMostKeptKb;
        })) << now - start << " kB above the " << start << " kB before";
        EXPECT_TRUE(OtherAddressIsServed());
    }
}

}  // namespace
