#include "service/OrvikPro.h"
#include "framework/Logger.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/LogMessages.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

TEST(OrvikProTest, WaitForSessionsReturnsOnceTheLastSessionEnded)
{
    struct Case {
        std::vector<int> counts;  // answered in turn; the last one repeats
        std::chrono::milliseconds limit;
        bool ended;
    };
    // Sessions that end do so within a hang guard's limit: the wait ends at
    // the poll that finds none left, not at the limit.
    const std::chrono::milliseconds hangGuard = testsupport::kHangGuard;
    const Case cases[] = {
        {{0}, std::chrono::milliseconds(0), true},
        {{3, 2, 1, 0}, hangGuard, true},
        {{1}, std::chrono::milliseconds(300), false},
        {{2, 2, 1}, std::chrono::milliseconds(300), false},
    };
    for (const Case& c : cases) {
        size_t next = 0;
        auto live = [&] { return c.counts[std::min(next++, c.counts.size() - 1)]; };
        const auto started = Clock::now();

        EXPECT_EQ(OrvikPro::WaitForSessions(live, c.limit), c.ended);

        const auto waited = Clock::now() - started;
        if (c.ended) {
            EXPECT_EQ(next, c.counts.size()) << "asked again after the last session ended";
        } else {
            EXPECT_GE(waited, c.limit);
        }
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
