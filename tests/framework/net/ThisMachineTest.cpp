/*
 * Checks ThisMachine's address look-ups, its view of which addresses belong to this machine, and
 * whether a port can be listened on. Host names go through the resolver installed in Socket, so a
 * test swaps in a counting or a stalled one and the fixture takes it out afterwards. ThisMachine's
 * addresses are in host byte order while a resolver's answers are in network order, and the
 * expected values are built to match.
 */
#include "framework/net/ThisMachine.h"

#include "framework/net/Socket.h"
#include "framework/net/SystemHostResolver.h"
#include "tests/support/FakeHostResolver.h"
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

uint32_t Address(const char* dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return ntohl(address.s_addr);
}

// Answers only once the test lets it: a resolver that never answers in time.
class HeldResolver : public HostResolver {
public:
    HostLookup Resolve(const std::string& /*name*/) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate makes the order irrelevant: a Release() that came before the wait has
        // already set the flag, and a spurious wake-up goes back to waiting.
        m_released.wait(lock, [this] { return m_release; });
        return {{htonl(INADDR_LOOPBACK)}, "held", ""};
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_release = true;
        m_released.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_release = false;
};

class ThisMachineTest : public testing::Test {
protected:
    // The resolver is set through a static call, so without this it would stay in place for the
    // next test.
    void TearDown() override { Socket::SetHostResolver(nullptr); }
};

TEST_F(ThisMachineTest, AHostResolvesAsTheSocketsResolveIt)
{
    auto resolver = std::make_shared<testsupport::FakeHostResolver>();
    resolver->Add("mta.example.org", {"192.0.2.25", "192.0.2.26"});
    Socket::SetHostResolver(resolver);
    EXPECT_EQ(ThisMachine::Resolve("mta.example.org", false),
              (std::vector<uint32_t>{Address("192.0.2.25"), Address("192.0.2.26")}));
    EXPECT_EQ(ThisMachine::Resolve("nowhere.example.org", false), std::nullopt);
    // Addresses and the empty host ask no resolver.
    EXPECT_EQ(ThisMachine::Resolve("198.51.100.7", false), std::vector<uint32_t>{Address("198.51.100.7")});
    EXPECT_EQ(ThisMachine::Resolve("", true), std::vector<uint32_t>{INADDR_ANY});
    EXPECT_EQ(ThisMachine::Resolve("", false), std::vector<uint32_t>{INADDR_LOOPBACK});
    // The two questions are the known and the unknown name; a third would mean a dotted address or
    // an empty host had reached the resolver.
    EXPECT_EQ(resolver->Questions(), 2);
}

// The look-up is bounded: a resolver that does not answer is no answer.
TEST_F(ThisMachineTest, AResolverThatDoesNotAnswerInTimeResolvesNothing)
{
    auto resolver = std::make_shared<HeldResolver>();
    Socket::SetHostResolver(resolver);
    EXPECT_EQ(ThisMachine::Resolve("slow.example.org", false, std::chrono::milliseconds(20)), std::nullopt);
    // Lets a look-up still blocked in Resolve() finish instead of waiting on after the test.
    resolver->Release();
}

// The special names answer without a query: the loopback name in every
// form, and nothing under "invalid".
TEST_F(ThisMachineTest, TheSpecialNamesNeedNoQuery)
{
    SystemHostResolver resolver;
    for (const char* name : {"localhost", "localhost.", "LocalHost.", "mta.localhost"}) {
        EXPECT_EQ(resolver.Resolve(name).addresses, std::vector<uint32_t>{htonl(INADDR_LOOPBACK)}) << name;
    }
    for (const char* name : {"nowhere.invalid", "nowhere.invalid.", "INVALID"}) {
        EXPECT_TRUE(resolver.Resolve(name).addresses.empty()) << name;
    }
}

TEST_F(ThisMachineTest, TheMachinesAddressesAndWhatReachesAListener)
{
    EXPECT_TRUE(ThisMachine::HasAddress(INADDR_ANY));
    EXPECT_TRUE(ThisMachine::HasAddress(Address("127.0.0.1")));
    EXPECT_TRUE(ThisMachine::HasAddress(Address("127.3.2.1")));
    EXPECT_FALSE(ThisMachine::HasAddress(Address("192.0.2.99")));

    EXPECT_TRUE(ThisMachine::Reaches(INADDR_ANY, INADDR_ANY));
    EXPECT_TRUE(ThisMachine::Reaches(INADDR_ANY, Address("127.0.0.1")));
    EXPECT_TRUE(ThisMachine::Reaches(Address("127.0.0.2"), INADDR_ANY));
    EXPECT_FALSE(ThisMachine::Reaches(Address("127.0.0.2"), Address("127.0.0.1")));
    EXPECT_FALSE(ThisMachine::Reaches(Address("192.0.2.25"), INADDR_ANY));
}

TEST_F(ThisMachineTest, AListenerOfThisProcessHoldsItsPort)
{
    const testsupport::LoopbackListener held("127.0.0.1");
    EXPECT_EQ(ThisMachine::Listenable(Address("127.0.0.1"), held.Port()), ThisMachine::PortUse::kHeldHere);
    EXPECT_EQ(ThisMachine::Listenable(INADDR_ANY, held.Port()), ThisMachine::PortUse::kHeldHere);
    EXPECT_EQ(ThisMachine::Listenable(Address("127.0.0.1"), testsupport::UnusedPort()), ThisMachine::PortUse::kFree);
}

}  // namespace
