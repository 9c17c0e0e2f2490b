// Many parallel clients on loopback, each keeping its connection for a run
// of requests to static files and a page: every request is answered, and
// the channel threads end when the clients go.

#include "framework/Config.h"
#include "tests/web/WebServerFixture.h"
#include "web/WebChannel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

constexpr int kClients = 24;
constexpr int kRequestsPerClient = 40;

class WebServerLoadTest : public testsupport::WebServerFixture {};

TEST_F(WebServerLoadTest, ParallelClientsAreAllAnswered)
{
    Config::Set("max_web_channel", "64");
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([this, c, &answered, &wrong] {
            HttpTestClient client(Port());
            for (int i = 0; i < kRequestsPerClient; ++i) {
                const bool page = i % 2 == 0;
                const std::string x = std::to_string(c) + "-" + std::to_string(i);
                const std::string target = page ? "/Test.srv?x=" + x : "/images/logo.png";
                const HttpAnswer answer =
                    client.Exchange("GET " + target + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n",
                                    testsupport::kHangGuardMs);
                const bool right = answer.status == 200 &&
                                   (page ? answer.body.find("x=" + x + " ") != std::string::npos
                                         : answer.body.size() == 10);
                (right ? answered : wrong)++;
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), kClients * kRequestsPerClient);
}

}  // namespace
