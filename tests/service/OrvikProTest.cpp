#include "service/OrvikPro.h"
#include "engine/SMTPChannel.h"
#include "framework/Logger.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HeldClock.h"
#include "tests/support/LogMessages.h"
#include "tests/support/TempDir.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// The stop's wait for the SMTP sessions ends with the last of them, on the
// process's clock: held here, it stands still while the sessions end, and
// only its move past the limit ends a wait for a session that stays.
TEST(OrvikProTest, WaitForSessionsEndsWithTheLastSessionOrAtItsLimit)
{
    struct Case {
        const char* name;
        int sessions;
        int ending;  // ended while the wait runs
        bool ended;
    };
    const Case cases[] = {
        {"no session", 0, 0, true},
        {"every session ends", 3, 3, true},
        {"one session stays", 2, 1, false},
    };
    // Far beyond the hang guard: only the held clock can bring it.
    constexpr std::chrono::milliseconds kLimit = 10 * testsupport::kHangGuard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir logs;
        fwk::Logger::SetSettings(logs.Path(), 1, true, true);
        testsupport::HeldClock clock;
        const auto start = clock.Steady();
        std::vector<std::unique_ptr<SMTPChannel>> sessions;
        for (int i = 0; i < c.sessions; ++i) {
            sessions.push_back(std::make_unique<SMTPChannel>());
        }

        // On a thread of its own, which a wait that never ends may keep.
        auto waited = std::make_shared<std::promise<bool>>();
        std::future<bool> wait = waited->get_future();
        std::thread([waited] { waited->set_value(OrvikPro::WaitForSessions(kLimit)); }).detach();
        if (c.sessions > 0) {
            // Logged once the limit is set, before the wait.
            ASSERT_TRUE(testsupport::WaitForLogMessage(
                logs.Path(), "Waiting for " + std::to_string(c.sessions) + " SMTP sessions to end",
                testsupport::kHangGuard));
        }
        for (int i = 0; i < c.ending; ++i) {
            sessions[static_cast<size_t>(i)].reset();
        }
        if (!c.ended) {
            clock.Advance(kLimit);
        }
        ASSERT_EQ(wait.wait_for(testsupport::kHangGuard), std::future_status::ready);

        EXPECT_EQ(wait.get(), c.ended);
        if (c.ended) {
            EXPECT_EQ(clock.Steady(), start) << "ended by the clock, not by the last session";
        } else {
            EXPECT_THAT(testsupport::ReadLogMessages(logs.Path()),
                        testing::Contains("Warning: Shutdown MTA proxy - 1 SMTP sessions still running after " +
                                              std::to_string(kLimit.count()) + " ms"));
        }
        sessions.clear();
        fwk::Logger::SetSettings("", 1, true, true);
    }
}

TEST(OrvikProTest, ShutdownOfAServiceThatNeverStartedIsHarmless)
{
    testsupport::TempDir logs;
    fwk::Logger::SetSettings(logs.Path(), 1, true, true);
    {
        OrvikPro service("zarn", "zarn", OrvikPro::kDisplayName, OrvikPro::kDescription);
        EXPECT_TRUE(service.Shutdown());
    }
    std::string missing;
    EXPECT_TRUE(testsupport::ContainsInOrder(testsupport::ReadLogMessages(logs.Path()),
                                             {"Info: Shutdown MTA proxy....", "Info: Close database....",
                                              "Info: Ending ZARN...."},
                                             missing))
        << missing;
    fwk::Logger::SetSettings("", 1, true, true);
}

}  // namespace
