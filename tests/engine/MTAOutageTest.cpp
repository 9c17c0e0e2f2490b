// An outage of the MTA in the log, on a clock the test moves: one Error line
// when it starts, a count of the refused connections once a minute while it
// lasts, one Info line when the MTA answers again, and nothing for the
// failures in between.

#include "engine/MTAOutage.h"
#include "framework/Logger.h"
#include "framework/SystemStatus.h"
#include "tests/support/HeldClock.h"
#include "tests/support/LogMessages.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "127.0.0.1:2525";
constexpr const char* kRefused =
    "MTAConnection::Connect - SocketException - TCPSocket::Connect - connect to 127.0.0.1:2525 failed with code "
    "111: Connection refused";

class MTAOutageTest : public testing::Test {
protected:
    void SetUp() override { fwk::Logger::SetSettings(m_dir.Path(), fwk::kLogInfo, false, false); }
    void TearDown() override { fwk::Logger::SetSettings("", fwk::kLogDebug, true, true); }

    std::vector<std::string> Logged() const { return testsupport::ReadLogMessages(m_dir.Path()); }

    testsupport::TempDir m_dir;
    testsupport::HeldClock m_clock;
    MTAOutage m_outage;
};

TEST_F(MTAOutageTest, AnOutageIsLoggedOnceThenCountedEachMinuteAndItsEndIsLogged)
{
    enum class Event { kRefused, kAnswered };
    struct Step {
        std::chrono::seconds later;
        Event event;
        std::vector<std::string> logged;  // the lines this step adds
    };
    const std::string still = "Warning: MTAOutage::Failed - the MTA (127.0.0.1:2525) is still unavailable - ";
    const Step steps[] = {
        {0s, Event::kRefused, {std::string("Error: ") + kRefused}},
        {20s, Event::kRefused, {}},
        {39s, Event::kRefused, {}},
        {1s, Event::kRefused, {still + "3 connections refused in the last 60 s"}},
        {30s, Event::kRefused, {}},
        // Nobody came for a while: the count says over what time.
        {150s, Event::kRefused, {still + "2 connections refused in the last 180 s"}},
        {10s,
         Event::kAnswered,
         {"Info: MTAOutage::Answered - the MTA (127.0.0.1:2525) answers again after 250 s - 6 connections "
          "refused"}},
        {5s, Event::kAnswered, {}},
        // A new outage starts over.
        {5s, Event::kRefused, {std::string("Error: ") + kRefused}},
        {59s, Event::kRefused, {}},
    };
    std::vector<std::string> expected;
    std::chrono::seconds elapsed{0};
    for (const Step& step : steps) {
        m_clock.Advance(step.later);
        elapsed += step.later;
        if (step.event == Event::kRefused) {
            m_outage.Failed(kTarget, kRefused);
        } else {
            m_outage.Answered(kTarget);
        }
        expected.insert(expected.end(), step.logged.begin(), step.logged.end());
        ASSERT_EQ(Logged(), expected) << "after " << elapsed.count() << " s";
        EXPECT_EQ(m_outage.IsDown(), step.event == Event::kRefused);
    }
}

TEST_F(MTAOutageTest, TheStatusLineSaysTheMTAIsGoneFromTheOutagesStartToItsEnd)
{
    SetSystemStatus(0, " ok...");
    std::string text;
    for (int outage = 0; outage < 2; ++outage) {
        m_outage.Failed(kTarget, kRefused);
        EXPECT_EQ(GetSystemStatus(text), 4);
        EXPECT_EQ(text, " No MTA server available");
        m_clock.Advance(90s);
        m_outage.Failed(kTarget, kRefused);
        EXPECT_EQ(GetSystemStatus(text), 4);

        m_outage.Answered(kTarget);
        EXPECT_EQ(GetSystemStatus(text), 0) << "outage " << outage;
        EXPECT_EQ(text, " ok...");
    }
}

TEST_F(MTAOutageTest, AnMTAThatAnswersWithoutAnOutageLogsNothing)
{
    m_outage.Answered(kTarget);
    m_clock.Advance(10min);
    m_outage.Answered(kTarget);
    EXPECT_TRUE(Logged().empty());
    EXPECT_FALSE(m_outage.IsDown());
}

}  // namespace
