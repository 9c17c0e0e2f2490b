// The slowing down of failed logins, on a clock the test moves: the wait of
// an address after its free failures, growing to its cap; the gentler wait
// of an account that only several addresses together can bring about; the
// addresses an account logged in from lately; tries in progress; and a
// success that starts afresh.

#include "web/LoginThrottle.h"
#include "tests/support/HeldClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kAttacker = 0x7F000002;
constexpr uint32_t kOwner = 0x7F000003;

class LoginThrottleTest : public testing::Test {
protected:
    testsupport::HeldClock m_clock;
    LoginThrottle m_throttle;

    // One try that ends in a failure; false when it was not admitted.
    bool Fail(uint32_t address, const std::optional<std::string>& account)
    {
        LoginThrottle::Ticket ticket = m_throttle.Admit(address, account);
        if (!ticket) {
            return false;
        }
        ticket.Failed();
        return true;
    }

    bool Succeed(uint32_t address, const std::string& account)
    {
        LoginThrottle::Ticket ticket = m_throttle.Admit(address, account);
        if (!ticket) {
            return false;
        }
        ticket.Succeeded();
        return true;
    }

    bool MayTry(uint32_t address, const std::optional<std::string>& account)
    {
        return bool(m_throttle.Admit(address, account));
    }
};

// After its five free failures an address waits 1 s, 2 s, 4 s ... and never
// more than 15 minutes; a try inside the wait is refused at once and does
// not lengthen it.
TEST_F(LoginThrottleTest, AnAddressWaitsLongerAfterEachFailureUpToItsCap)
{
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        ASSERT_TRUE(Fail(kAttacker, "admin")) << i;
    }
    std::chrono::seconds wait = 1s;
    for (int round = 0; round < 14; ++round) {
        SCOPED_TRACE(round);
        const std::chrono::seconds expected = std::min<std::chrono::seconds>(wait, 15min);
        m_clock.Advance(expected - 1ms);
        EXPECT_FALSE(MayTry(kAttacker, "admin"));
        EXPECT_FALSE(MayTry(kAttacker, "someone-else"));
        m_clock.Advance(1ms);
        EXPECT_TRUE(Fail(kAttacker, "admin"));
        wait *= 2;
    }
    EXPECT_TRUE(MayTry(kOwner, "admin")) << "the owner from elsewhere is never held back";
}

TEST_F(LoginThrottleTest, ASuccessStartsAfresh)
{
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures - 1; ++i) {
        ASSERT_TRUE(Fail(kAttacker, "mary"));
    }
    ASSERT_TRUE(Succeed(kAttacker, "mary"));
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        EXPECT_TRUE(Fail(kAttacker, "mary")) << i;
    }
    EXPECT_FALSE(MayTry(kAttacker, "mary"));
}

// Tries in progress count as failures, so a burst of them sent at once
// cannot all pass before the first failure is counted; once waiting, only
// one try at a time.
TEST_F(LoginThrottleTest, TriesInProgressCountAsFailures)
{
    std::vector<LoginThrottle::Ticket> burst;
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        burst.push_back(m_throttle.Admit(kAttacker, "admin"));
        ASSERT_TRUE(burst.back()) << i;
    }
    EXPECT_FALSE(MayTry(kAttacker, "admin"));
    for (LoginThrottle::Ticket& ticket : burst) {
        ticket.Failed();
    }
    m_clock.Advance(1s);
    LoginThrottle::Ticket first = m_throttle.Admit(kAttacker, "admin");
    ASSERT_TRUE(first);
    EXPECT_FALSE(MayTry(kAttacker, "admin")) << "one at a time while waiting";
    first = {};  // dropped without an outcome: counted as neither
    EXPECT_TRUE(MayTry(kAttacker, "admin"));
}

// One address alone never brings about the account's wait: only its first
// failures count towards the account.
TEST_F(LoginThrottleTest, OneAddressNeverHoldsAnAccountBack)
{
    for (int i = 0; i < 200; ++i) {
        m_clock.Advance(15min);
        ASSERT_TRUE(Fail(kAttacker, "Admin"));
    }
    EXPECT_TRUE(MayTry(kOwner, "admin"));
}

// Many addresses together hold the account back for every new address,
// gently (1 s doubling to a minute), but not for an address the account
// logged in from lately.
TEST_F(LoginThrottleTest, ManyAddressesHoldTheAccountBackGentlyButNotItsKnownAddresses)
{
    ASSERT_TRUE(Succeed(kOwner, "admin"));
    const int addresses = LoginThrottle::kAccountFreeFailures / LoginThrottle::kAddressFreeFailures;
    for (int a = 0; a < addresses; ++a) {
        for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
            ASSERT_TRUE(Fail(0x0A000001 + a, "admin")) << a << " " << i;
        }
    }
    EXPECT_FALSE(MayTry(0x0A0000FF, "ADMIN")) << "a new address waits for the account";
    EXPECT_TRUE(MayTry(0x0A0000FF, "mary")) << "another account does not";
    EXPECT_TRUE(MayTry(kOwner, "admin")) << "its known address does not";

    std::chrono::seconds wait = 1s;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::chrono::seconds expected = std::min<std::chrono::seconds>(wait, 60s);
        m_clock.Advance(expected - 1ms);
        EXPECT_FALSE(MayTry(0x0B000000 + round, "admin"));
        m_clock.Advance(1ms);
        EXPECT_TRUE(Fail(0x0B000000 + round, "admin"));
        wait *= 2;
    }
    ASSERT_TRUE(Succeed(kOwner, "admin"));
    EXPECT_TRUE(MayTry(0x0C000001, "admin")) << "the owner's login starts the account afresh";
}

// Tries from many threads at once are all counted: four addresses failing
// their free tries together bring about exactly the account's wait.
TEST_F(LoginThrottleTest, ConcurrentTriesAreEachCountedOnce)
{
    const int addresses = LoginThrottle::kAccountFreeFailures / LoginThrottle::kAddressFreeFailures;
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int a = 0; a < addresses; ++a) {
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([this, a, &refused] {
                for (int i = 0; i < 20; ++i) {
                    LoginThrottle::Ticket ticket = m_throttle.Admit(0x0A000001 + a, "admin");
                    if (ticket) {
                        ticket.Failed();
                    } else {
                        ++refused;
                    }
                }
            });
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), addresses * 3 * 20 - LoginThrottle::kAccountFreeFailures)
        << "each address had exactly its free tries";
    EXPECT_FALSE(MayTry(0x0A0000FF, "admin"));
    m_clock.Advance(1s);
    EXPECT_TRUE(MayTry(0x0A0000FF, "admin"));
}

// Names of nobody count against their address only: a flood of them from
// more addresses than the records kept makes no account record, so the
// administrator keeps his usual address even when, after it, a few
// addresses bring about his account's wait.
TEST_F(LoginThrottleTest, AFloodOfNamesOfNobodyLeavesTheAccountsKnownAddresses)
{
    ASSERT_TRUE(Succeed(kOwner, "admin"));
    const uint32_t flood = 0x0A000000;
    for (uint32_t a = 0; a < 2100; ++a) {
        for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
            ASSERT_TRUE(Fail(flood + a, std::nullopt)) << a << " " << i;
        }
        ASSERT_FALSE(MayTry(flood + a, std::nullopt)) << "the address waits";
        m_clock.Advance(1s);
    }
    for (uint32_t a = 0; a < 4; ++a) {
        for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
            ASSERT_TRUE(Fail(0x0B000000 + a, "admin"));
        }
    }
    EXPECT_FALSE(MayTry(0x0B0000FF, "admin")) << "the account waits for new addresses";
    LoginThrottle::Ticket owner = m_throttle.Admit(kOwner, "admin");
    ASSERT_TRUE(owner) << "but not for its usual one";
    EXPECT_TRUE(owner.FromKnownAddress());
    EXPECT_FALSE(m_throttle.Admit(0x0C000001, "admin").FromKnownAddress());
    EXPECT_FALSE(m_throttle.Admit(kOwner, std::nullopt).FromKnownAddress()) << "no name of nobody has one";
}

// More addresses than the records kept: the longest idle go, so memory
// stays bounded, yet the known addresses are kept apart and stay.
TEST_F(LoginThrottleTest, AddressRecordsAreBoundedWithoutTouchingKnownAddresses)
{
    ASSERT_TRUE(Succeed(kOwner, "mary"));
    ASSERT_TRUE(Fail(kAttacker, std::nullopt));
    for (uint32_t a = 0; a < LoginThrottle::kMaximumRecords; ++a) {
        m_clock.Advance(1ms);
        ASSERT_TRUE(Fail(0x0A000000 + a, std::nullopt)) << a;
    }
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        EXPECT_TRUE(Fail(kAttacker, std::nullopt)) << "its one failure was forgotten with its record " << i;
    }
    EXPECT_FALSE(MayTry(kAttacker, std::nullopt));
    EXPECT_TRUE(m_throttle.Admit(kOwner, "mary").FromKnownAddress());
}

// With a store, an account's known addresses are read from it once, before
// its first try, and written back when a success changes them; the first
// wait is the one the limits give.
TEST_F(LoginThrottleTest, KnownAddressesComeFromTheStoreAndGoBackToIt)
{
    std::map<std::string, std::vector<uint32_t>> stored = {{"mary", {kOwner}}};
    std::vector<std::string> loads;
    std::vector<std::string> saves;
    LoginThrottle::KnownStore store;
    store.load = [&](const std::string& account) {
        loads.push_back(account);
        return stored[account];
    };
    store.save = [&](const std::string& account, const std::vector<uint32_t>& addresses) {
        saves.push_back(account);
        stored[account] = addresses;
    };
    LoginThrottle throttle(LoginThrottle::Limits{std::chrono::minutes(10), 100}, store);

    EXPECT_TRUE(throttle.Admit(kOwner, "Mary").FromKnownAddress()) << "known from the store";
    EXPECT_FALSE(throttle.Admit(kAttacker, "mary").FromKnownAddress());
    EXPECT_FALSE(throttle.Admit(kOwner, std::nullopt).FromKnownAddress());
    EXPECT_EQ(loads, std::vector<std::string>{"mary"}) << "once, and never for a name of nobody";

    throttle.Admit(kOwner, "mary").Succeeded();
    EXPECT_TRUE(saves.empty()) << "nothing changed";
    throttle.Admit(kAttacker, "mary").Succeeded();
    EXPECT_EQ(saves, std::vector<std::string>{"mary"});
    EXPECT_EQ(stored["mary"], (std::vector<uint32_t>{kAttacker, kOwner}));

    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        throttle.Admit(0x7F000009, std::nullopt).Failed();
    }
    m_clock.Advance(9min);
    EXPECT_FALSE(throttle.Admit(0x7F000009, std::nullopt)) << "the first wait is ten minutes";
    m_clock.Advance(1min);
    EXPECT_TRUE(throttle.Admit(0x7F000009, std::nullopt));
}

TEST_F(LoginThrottleTest, CountsIdleForADayAreForgotten)
{
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        ASSERT_TRUE(Fail(kAttacker, "admin"));
    }
    m_clock.Advance(LoginThrottle::kForgetAfter + 1s);
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        EXPECT_TRUE(Fail(kAttacker, "admin")) << i;
    }
}

}  // namespace
