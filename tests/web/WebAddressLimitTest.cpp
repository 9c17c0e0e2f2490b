// The share of the web channels one client address may hold: half of
// max_web_channel for an outside address, no limit for loopback and
// trusted addresses, each slot counted until it goes.

#include "database/TrustedIPTable.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"
#include "tests/web/WebTestConnection.h"
#include "web/WebAddressLimit.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using testsupport::AddressOf;

namespace {

// Each test works with ten channels, so an address under the limit gets 10 / 2 = 5 slots, and one
// trusted address stands beside the loopback ones.
class WebAddressLimitTest : public testing::Test {
protected:
    void SetUp() override
    {
        Config::Set("max_web_channel", "10");
        // Emptied so that an address set by another test cannot change how loopback is counted
        // here.
        Config::Set("test_client_ip", "");
        TrustedIPTable().New("198.51.100.9", "office");
    }

    // How many slots the address gets when it asks for count.
    static size_t Taken(const std::string& address, size_t count, std::vector<WebAddressLimit::Slot>& held)
    {
        // A refused request does not end the loop, so the result is the number granted out of all
        // count requests.
        size_t taken = 0;
        for (size_t i = 0; i < count; ++i) {
            std::optional<WebAddressLimit::Slot> slot = WebAddressLimit::Take(AddressOf(address));
            if (slot) {
                // Kept by the caller, because a slot left in the loop's own variable would go at
                // the end of the turn and free its place.
                held.push_back(std::move(*slot));
                ++taken;
            }
        }
        return taken;
    }

    testsupport::TestDatabase m_database;
};

TEST_F(WebAddressLimitTest, AnOutsideAddressHoldsHalfTheChannelsOthersAreNotLimited)
{
    const struct {
        const char* address;
        size_t taken;
    } cases[] = {
        {"203.0.113.7", 5},
        {"192.168.1.20", 5},
        {"127.0.0.1", 12},
        {"127.0.0.9", 12},
        {"198.51.100.9", 12},  // trusted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<WebAddressLimit::Slot> held;
        EXPECT_EQ(Taken(c.address, 12, held), c.taken);
    }
}

TEST_F(WebAddressLimitTest, AConnectionThatEndsGivesItsSlotBack)
{
    std::vector<WebAddressLimit::Slot> held;
    ASSERT_EQ(Taken("203.0.113.7", 5, held), 5u);
    std::vector<WebAddressLimit::Slot> other;
    EXPECT_EQ(Taken("203.0.113.8", 5, other), 5u) << "each address has a share of its own";
    EXPECT_EQ(Taken("203.0.113.7", 1, held), 0u);
    WebAddressLimit::Slot moved = std::move(held.front());
    // Erases the element the slot was moved out of; destroying that empty shell must not lower the
    // count.
    held.erase(held.begin());
    EXPECT_EQ(Taken("203.0.113.7", 1, held), 0u) << "a moved slot still counts";
    // Frees the place while the object still exists: the count falls from 5 to 4, so exactly one
    // more fits.
    moved.Release();
    EXPECT_EQ(Taken("203.0.113.7", 1, held), 1u);
}

TEST_F(WebAddressLimitTest, TheTestAddressSettingStandsForLoopbackOnly)
{
    Config::Set("test_client_ip", "203.0.113.7");
    std::vector<WebAddressLimit::Slot> held;
    EXPECT_EQ(Taken("127.0.0.1", 12, held), 5u);
    EXPECT_EQ(Taken("203.0.113.7", 1, held), 0u) << "127.0.0.1 took the address's share";
    EXPECT_EQ(Taken("127.0.0.2", 12, held), 12u);
}

}  // namespace
