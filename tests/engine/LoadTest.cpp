// Many clients at once through the real zarn program, bounded in count and
// time and on loopback only: every mail is accounted for (delivered,
// refused or deferred, exactly as its sender earns), every outcome has its
// row and its count, and the program stops cleanly, which under the
// sanitizers also means without a leak.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace {

using testing::ElementsAre;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;

constexpr int kClients = 24;
constexpr int kMailsPerClient = 12;
constexpr int kTotal = kClients * kMailsPerClient;

enum class Outcome { kDelivered, kRefused, kDeferred, kOther };

// White-listed senders pass, black-listed ones are refused, the rest are
// new to the grey list and deferred.
const char* const kDomains[] = {"white.example", "black.example", "grey.example"};
const Outcome kExpected[] = {Outcome::kDelivered, Outcome::kRefused, Outcome::kDeferred};

Outcome Classify(const std::string& reply)
{
    if (reply.rfind("250 2.0.0", 0) == 0) {
        return Outcome::kDelivered;
    }
    if (reply.rfind("554 ", 0) == 0) {
        return Outcome::kRefused;
    }
    if (reply.rfind("451 ", 0) == 0) {
        return Outcome::kDeferred;
    }
    return Outcome::kOther;
}

class Tally {
public:
    void Add(Outcome expected, Outcome got, const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_counts[got];
        if (got != expected) {
            m_wrong.push_back(reply);
        }
    }
    int Count(Outcome outcome)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_counts[outcome];
    }
    std::vector<std::string> Wrong()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_wrong;
    }

private:
    std::mutex m_lock;
    std::map<Outcome, int> m_counts;
    std::vector<std::string> m_wrong;
};

// One client: its mails in turn, on one session while they are delivered
// and on a new one after a refusal or deferral.
void RunClient(const Gateway& gateway, int client, Tally& tally)
{
    std::unique_ptr<SMTPTestClient> session;
    for (int index = 0; index < kMailsPerClient; ++index) {
        if (!session) {
            session = gateway.Client();
            session->ReadReply();
            session->Command("EHLO load" + std::to_string(client) + ".outside.example");
        }
        const int kind = (client + index) % 3;
        const std::string sender = "c" + std::to_string(client) + "@" + kDomains[kind];
        session->Command("MAIL FROM:<" + sender + ">");
        session->Command("RCPT TO:<rcpt" + std::to_string(index) + "@local.test>");
        session->Command("DATA");
        session->Send("From: " + sender);
        session->Send("Subject: load " + std::to_string(client) + "-" + std::to_string(index));
        session->Send("");
        for (int line = 0; line < 40; ++line) {
            session->Send("Line " + std::to_string(line) + " of a mail sent while many others are on their way.");
        }
        const std::string reply = session->Command(".", SMTPTestClient::kDotTimeoutMs);
        const Outcome outcome = Classify(reply);
        tally.Add(kExpected[kind], outcome, sender + ": " + reply);
        if (outcome != Outcome::kDelivered) {
            session->Command("QUIT");
            session.reset();
        }
    }
    if (session) {
        session->Command("QUIT");
    }
}

TEST(LoadTest, EveryMailOfManyParallelClientsIsAccountedFor)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    // Every client plays the same outside address, which may hold half the
    // channels: room for each client's session and one still closing.
    setup.settings = "test_client_ip=203.0.113.7\nmax_smtp_channel=100\n";
    setup.database = {{"logging_level", "2"}};
    setup.whiteListed = {"*@white.example"};
    setup.blackListed = {"*@black.example"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();

    Tally tally;
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] { RunClient(gateway, client, tally); });
    }
    for (std::thread& thread : clients) {
        thread.join();
    }

    const int delivered = tally.Count(Outcome::kDelivered);
    const int refused = tally.Count(Outcome::kRefused);
    const int deferred = tally.Count(Outcome::kDeferred);
    EXPECT_EQ(delivered + refused + deferred, kTotal);
    EXPECT_EQ(tally.Wrong(), std::vector<std::string>{});
    EXPECT_EQ(static_cast<int>(mta.ReceivedMails().size()), delivered);
    EXPECT_THAT(gateway.Query("select status_id, count(*) from track group by status_id order by status_id;"),
                ElementsAre("0|" + std::to_string(delivered), "1|" + std::to_string(refused),
                            "2|" + std::to_string(deferred)));
    EXPECT_THAT(gateway.Query("select count(*) from quarantined;"), ElementsAre(std::to_string(refused)));
    EXPECT_THAT(gateway.Query("select count(*) from gray_listing;"), ElementsAre(std::to_string(deferred)));

    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    EXPECT_EQ(gateway.Setting("todays_totals"), std::to_string(kTotal) + ";" + std::to_string(delivered) + ";0;0;" +
                                                    std::to_string(refused) + ";0;" + std::to_string(deferred) +
                                                    ";0;0;0");
}

}  // namespace
