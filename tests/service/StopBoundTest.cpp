// The stop's bound against a delivery whose every step the MTA answers just
// within the MTA time-out: a hundred recipients, so that together the steps
// would take far longer than any stop may. The session runs in this
// process against a fake MTA and the service's own stop (Shutdown) ends
// it; the process's clock is the test's and moves by just under the MTA
// time-out each time the MTA answers a recipient, so the minutes pass
// without being waited for. The stop ends the delivery before its end of
// data, at the first step after the shutdown wait and six MTA time-outs
// (the settings below, counted here, not taken from the program): the
// client hears the shutdown's 421, the MTA gets QUIT and nothing of the
// mail, the stop ends within the longest stop the unit's figure allows and
// closes the database.

#include "database/ConfigureTable.h"
#include "engine/SMTPChannel.h"
#include "engine/SMTPSessionLimits.h"
#include "framework/Config.h"
#include "framework/ThreadedObject.h"
#include "database/ZarnDatabase.h"
#include "service/OrvikPro.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/HeldClock.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <gmock/gmock.h>
#include <thread>
#include <gtest/gtest.h>

namespace {
// Apart from the other files of a unity build.
namespace stopbound {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr int kRecipients = 100;
constexpr std::chrono::milliseconds kShutdownWait{10000};
constexpr std::chrono::milliseconds kMTATimeout{testsupport::kHangGuardMs};
// Each answer of the MTA moves the clock by this: just within its time-out.
constexpr std::chrono::milliseconds kStep = kMTATimeout - std::chrono::milliseconds(1);
// No delivery starts a step before its end of data from then on.
constexpr std::chrono::milliseconds kSendBy = kShutdownWait + 6 * kMTATimeout;
constexpr const char* kShuttingDown = "421 4.3.2 Service shutting down";
constexpr const char* kWaitsForTheMTA = "1 SMTP sessions wait for the MTA's reply to their mail";
// Without PIPELINING each recipient waits for its reply: the clock moves
// with the delivery's steps, not ahead of them.
constexpr const char* kEhloReply = "250-fake.test\r\n250-SIZE 10240000\r\n250 8BITMIME";

class StopBoundTest : public testing::Test {
protected:
    void SetUp() override
    {
        // No real wait runs out: the client and the MTA answer at once. The
        // MTA time-out and the shutdown wait set the stop's bound.
        Config::Set("client_read_timeout", std::to_string(testsupport::kHangGuardMs));
        Config::Set("mta_timeout", std::to_string(kMTATimeout.count()));
        Config::Set("mta_data_done_timeout", std::to_string(testsupport::kHangGuardMs));
        Config::Set("smtp_shutdown_wait", std::to_string(kShutdownWait.count()));
        Config::Set("use_replay", "1");
        Config::Set("replay_keep_time", "0");
        Config::Set("use_dns_servers", "1");
        Config::Set("dns_server1", m_dns.Server());
        ConfigureTable settings;
        ASSERT_TRUE(settings.Update("mta_hostname", "127.0.0.1"));
        ASSERT_TRUE(settings.Update("mta_port", m_mta.PortText()));
        ASSERT_TRUE(settings.Update("gray_listing", "0"));
    }

    void TearDown() override
    {
        SMTPSessionLimits::ResumeSessions();
        EXPECT_TRUE(testsupport::WaitUntil([] { return SMTPChannel::GetServingSessionCount() == 0; }));
        EXPECT_TRUE(ThreadedObject::WaitForAutoDeleteThreads(testsupport::kHangGuard));
    }

    // A session of a client of the site, greeted.
    std::unique_ptr<testsupport::SMTPTestClient> Greeted()
    {
        auto client = std::make_unique<testsupport::SMTPTestClient>(m_listener.Port());
        testsupport::UniqueFd accepted = m_listener.Accept();
        if (!client->IsConnected() || !accepted.IsValid()) {
            ADD_FAILURE() << "no connection";
            return client;
        }
        in_addr address{};
        inet_pton(AF_INET, "127.0.0.1", &address);
        (new SMTPChannel())->Create(accepted.Release(), address.s_addr, true, false);
        EXPECT_THAT(client->ReadReply(), testing::StartsWith("220 "));
        return client;
    }

    bool HasLogLine(const std::string& text) const
    {
        const std::vector<std::string> lines = m_database.LogLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    size_t LinesStartingWith(const std::string& verb) const
    {
        const auto lines = m_mta.Lines();
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&verb](const std::string& line) { return line.rfind(verb, 0) == 0; }));
    }

    // Moved only by the MTA's replies; outlives the MTA, whose hook moves it.
    testsupport::HeldClock m_clock;
    testsupport::TestDatabase m_database{1};
    testsupport::FakeDNSServer m_dns;
    testsupport::FakeSMTPServer m_mta;
    testsupport::LoopbackListener m_listener;
};

TEST_F(StopBoundTest, TheBoundEndsADeliveryWhoseStepsEachTakeJustUnderTheMTATimeOut)
{
    m_mta.SetReply("EHLO", kEhloReply);
    auto client = Greeted();
    EXPECT_THAT(client->Command("EHLO office.example"), testing::StartsWith("250"));
    EXPECT_EQ(client->Command("MAIL FROM:<sender@office.example>"), "250 2.1.0 Ok");
    for (int index = 0; index < kRecipients; ++index) {
        EXPECT_EQ(client->Command("RCPT TO:<r" + std::to_string(index) + "@local.test>"), "250 2.1.5 Ok");
    }
    EXPECT_THAT(client->Command("DATA"), testing::StartsWith("354"));
    // The delivery replays the session on a new connection; it waits at the
    // EHLO until the stop has begun.
    m_mta.HoldReplies("EHLO");
    client->Send("Subject: many recipients");
    client->Send("");
    client->Send("For everyone.");
    client->Send(".");
    ASSERT_TRUE(testsupport::WaitUntil([this] { return LinesStartingWith("EHLO") == 2; }));

    // Each recipient of the delivery is answered just within the MTA
    // time-out, once the stop has begun.
    m_mta.SetBeforeReply("RCPT", [this] { m_clock.Advance(kStep); });
    auto service = std::make_shared<OrvikPro>("zarn", "zarn", OrvikPro::kDisplayName, OrvikPro::kDescription);
    const fwk::Clock::SteadyTime start = m_clock.Steady();
    // On a thread of its own, which a stop that never ends may keep.
    auto stopped = std::make_shared<std::promise<bool>>();
    std::future<bool> stop = stopped->get_future();
    std::thread([service, stopped] { stopped->set_value(service->Shutdown()); }).detach();
    ASSERT_TRUE(testsupport::WaitUntil([] { return SMTPSessionLimits::IsStopping(); }));
    // The shutdown wait runs out while the delivery waits for the MTA's
    // EHLO reply: the stop counts the session as waiting for the MTA before
    // any step of the delivery goes on. Counted later, a delivery already
    // ended at the bound would not be in the count.
    m_clock.Advance(kShutdownWait);
    ASSERT_TRUE(testsupport::WaitUntil([this] { return HasLogLine(kWaitsForTheMTA); }));
    m_mta.ReleaseReplies();

    EXPECT_EQ(client->ReadReply(), kShuttingDown);
    EXPECT_TRUE(client->WaitClosed());
    ASSERT_EQ(stop.wait_for(testsupport::kHangGuard), std::future_status::ready);
    EXPECT_TRUE(stop.get());
    const auto took = m_clock.Steady() - start;
    // The step under way at the bound was the last: it ends within one
    // MTA time-out of it.
    EXPECT_GE(took, kSendBy) << "ended before the bound";
    EXPECT_LT(took, kSendBy + kMTATimeout) << "steps went on after the bound";
    EXPECT_LE(took, service->LongestStop() - OrvikPro::kStopMargin) << "the unit's figure is too short";
    EXPECT_FALSE(service->SessionsLeftRunning());
    EXPECT_EQ(ZarnDatabase::GetDatabasePath(), "") << "the stop left the database open";

    ASSERT_TRUE(m_mta.WaitForEndedConnections(2));
    const auto connections = m_mta.ConnectionLines();
    ASSERT_EQ(connections.size(), 2u);
    const std::vector<std::string>& delivery = connections[1];
    ASSERT_FALSE(delivery.empty());
    EXPECT_EQ(delivery.front(), "EHLO office.example");
    EXPECT_EQ(delivery.back(), "QUIT");
    EXPECT_LT(LinesStartingWith("RCPT"), 2u * kRecipients) << "the replayed envelope was finished";
    EXPECT_EQ(LinesStartingWith("DATA"), 0u);
    EXPECT_THAT(m_mta.Mails(), testing::IsEmpty());
    ASSERT_TRUE(m_database.Restart());
    EXPECT_THAT(testsupport::QueryRows("select status_id, track_description from track;"),
                ElementsAre("3|Local IP: IP(127.0.0.1): " + std::string(kShuttingDown)));
    EXPECT_THAT(m_database.LogLines(),
                Contains(HasSubstr("not delivered - MTAConnection - the stop's bound came before the end of the "
                                   "mail's data")));
}

// How the MTA holds up the delivery's connect: its backlog is full, so the
// connect waits for the answer to a SYN that never comes, or it lets the
// connection in and never greets.
struct HungConnect {
    const char* name;
    bool backlogFull;
};

void PrintTo(const HungConnect& hung, std::ostream* out)
{
    *out << hung.name;
}

class HungConnectTest : public StopBoundTest, public testing::WithParamInterface<HungConnect> {};

// The MTA takes the live session's envelope on one connection, then
// nothing more; the connect's own time-out is longer than the hang guard.
// Nothing of the mail has gone out while the replay connects, so the stop
// leaves that connect when its shutdown wait ends, as it cuts a mail still
// arriving: the client hears the shutdown's 421 and the mail has its error
// row, as when a later step meets the bound.
TEST_P(HungConnectTest, TheShutdownWaitLeavesADeliverysConnectThatHangs)
{
    testsupport::LoopbackListener mta("127.0.0.1", 0, GetParam().backlogFull ? 0 : 16);
    ConfigureTable settings;
    ASSERT_TRUE(settings.Update("mta_port", mta.PortText()));
    // The live session's connection, answered at once: every reply of the
    // MTA a single line, so no reply of it is held back.
    testsupport::UniqueFd live;
    uint16_t gatewayPort = 0;
    std::thread playing([&mta, &live, &gatewayPort] {
        live = mta.Accept();
        sockaddr_in gatewaySide{};
        socklen_t length = sizeof(gatewaySide);
        if (getpeername(live.Get(), reinterpret_cast<sockaddr*>(&gatewaySide), &length) == 0) {
            gatewayPort = ntohs(gatewaySide.sin_port);
        }
        testsupport::SendText(live.Get(), "220 mta.test ESMTP\r\n");
        for (const char* reply : {"250 mta.test", "250 2.1.0 Ok", "250 2.1.5 Ok", "221 2.0.0 Bye"}) {
            (void)testsupport::ReceiveUntil(live.Get(), "\r\n", testsupport::kHangGuardMs);
            testsupport::SendText(live.Get(), std::string(reply) + "\r\n");
        }
    });
    auto client = Greeted();
    EXPECT_EQ(client->Command("EHLO office.example"), "250 mta.test");
    EXPECT_EQ(client->Command("MAIL FROM:<sender@office.example>"), "250 2.1.0 Ok");
    EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
    // The live connection ends at DATA with its QUIT.
    EXPECT_THAT(client->Command("DATA"), testing::StartsWith("354"));
    playing.join();
    ASSERT_NE(gatewayPort, 0) << "the session never connected to the MTA";
    std::set<uint16_t> besides = {gatewayPort};
    std::vector<testsupport::UniqueFd> fillers;
    for (int i = 0; GetParam().backlogFull && i < 2; ++i) {
        fillers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(mta.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)connect(fillers.back().Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        besides.insert(testsupport::LocalPort(fillers.back().Get()));
    }
    client->Send("Subject: held at the connect");
    client->Send("");
    client->Send("Nothing of this goes out.");
    client->Send(".");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::ConnectionTo(mta.Port(), besides); }))
        << "the delivery never connected";

    auto service = std::make_shared<OrvikPro>("zarn", "zarn", OrvikPro::kDisplayName, OrvikPro::kDescription);
    auto stopped = std::make_shared<std::promise<bool>>();
    std::future<bool> stop = stopped->get_future();
    std::thread([service, stopped] { stopped->set_value(service->Shutdown()); }).detach();
    ASSERT_TRUE(testsupport::WaitUntil([] { return SMTPSessionLimits::IsStopping(); }));
    // The connect is left when the shutdown wait ends, long before the
    // bound for the steps of a delivery that is under way.
    m_clock.Advance(kShutdownWait);

    EXPECT_EQ(client->ReadReply(), kShuttingDown);
    EXPECT_TRUE(client->WaitClosed());
    ASSERT_EQ(stop.wait_for(testsupport::kHangGuard), std::future_status::ready);
    EXPECT_TRUE(stop.get());
    EXPECT_FALSE(service->SessionsLeftRunning());
    ASSERT_TRUE(m_database.Restart());
    EXPECT_THAT(testsupport::QueryRows("select status_id, track_description from track;"),
                ElementsAre("3|Local IP: IP(127.0.0.1): " + std::string(kShuttingDown)));
    EXPECT_THAT(m_database.LogLines(),
                Contains(HasSubstr("not delivered - MTAConnection - the stop's bound came before the end of the "
                                   "mail's data")));
}

INSTANTIATE_TEST_SUITE_P(HungConnects, HungConnectTest,
                         testing::Values(HungConnect{"backlog_full", true}, HungConnect{"never_greets", false}),
                         [](const testing::TestParamInfo<HungConnect>& info) { return info.param.name; });

}  // namespace stopbound
}  // namespace
