#include "tests/admin/lists/ListPageGateway.h"

#include <gtest/gtest.h>
#include <utility>

namespace testsupport {

std::string Feedback(const std::string& type, const std::string& message)
{
    return "<p class=\"feedback " + type + "\" role=\"status\">" + message + "</p>";
}

std::unique_ptr<PageGateway>& ListPageGateway::Instance()
{
    static std::unique_ptr<PageGateway> gateway;
    return gateway;
}

void ListPageGateway::Start(const std::string& settings, std::function<void()> seed)
{
    Instance() = std::make_unique<PageGateway>();
    GatewaySetup setup;
    setup.seed = std::move(seed);
    // A documentation address: no packet ever goes there.
    setup.settings = "test_client_ip=203.0.113.7\nuse_remote_action=1\n" + settings;
    setup.database.emplace_back("gray_listing", "0");
    ASSERT_TRUE(Instance()->Start(setup)) << Instance()->Program().Failure();
}

void ListPageGateway::Stop()
{
    if (IsRunning()) {
        EXPECT_EQ(Instance()->Stop(), 0) << Instance()->Program().StandardError();
    }
    Instance().reset();
}

bool ListPageGateway::IsRunning()
{
    return Instance() && Instance()->Program().IsRunning();
}

PageGateway& ListPageGateway::Get()
{
    return *Instance();
}

std::string ListPageGateway::SendMail(const std::string& from, const std::string& to,
                                      const std::vector<std::string>& lines)
{
    auto client = Get().Program().Client();
    client->ReadReply();
    client->Command("EHLO client.outside.example");
    for (const std::string& command : {"MAIL FROM:<" + from + ">", "RCPT TO:<" + to + ">", std::string("DATA")}) {
        const std::string reply = client->Command(command);
        if (reply.empty() || (reply[0] != '2' && reply[0] != '3')) {
            client->Command("QUIT");
            return reply;
        }
    }
    for (const std::string& line : lines) {
        client->Send(line);
    }
    const std::string reply = client->Command(".");
    client->Command("QUIT");
    return reply;
}

std::vector<std::string> ListPageGateway::Column(const std::string& sql)
{
    return Get().Program().Query(sql);
}

}  // namespace testsupport
