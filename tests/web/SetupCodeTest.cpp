// Requests refused for want of the set-up code counted per client address on minutes the test hands
// in, so that a flood of them makes one log line per address and minute.

#include "web/SetupCode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SetupCodeTest, RefusalsAreLoggedOncePerAddressAndMinute)
{
    struct Case {
        const char* address;
        long long minute;
        std::optional<int> logged;  // the count the line gives; none: no line
    };
    // Addresses of this run only: the count is kept for the whole process,
    // so a repeated run must not meet the addresses of the one before.
    const Case cases[] = {
        {"192.0.2.1", 100, 0},
        {"192.0.2.1", 100, std::nullopt},
        {"192.0.2.1", 100, std::nullopt},
        {"192.0.2.2", 100, 0},
        {"192.0.2.1", 101, 2},
        {"192.0.2.1", 101, std::nullopt},
        {"192.0.2.2", 101, 0},
        // A minute with no wrong code writes nothing; the next one counts.
        {"192.0.2.1", 105, 1},
        {"192.0.2.1", 106, 0},
        // A clock set back is another minute too.
        {"192.0.2.1", 90, 0},
        {"192.0.2.1", 90, std::nullopt},
    };
    static int run = 0;
    const std::string tag = "#" + std::to_string(++run);
    int step = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(SetupCode::NoteRefused(c.address + tag, c.minute), c.logged) << "step " << step << ": " << c.address;
        ++step;
    }
}

}  // namespace
