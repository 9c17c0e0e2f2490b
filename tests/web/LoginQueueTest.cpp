// The bound on password checks at once: tries beyond the places wait, from
// a known address before all others and one per account, the tries that
// name an account and those that name nobody in turn, each line in its
// order of arrival and only as many as it holds; the rest are turned away.

#include "tests/support/BoundedWait.h"
#include "web/LoginQueue.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tries on threads of their own, each noting when it got its place and
// giving it back at once.
class Tries {
public:
    explicit Tries(std::shared_ptr<LoginQueue> queue) : m_queue(std::move(queue)) {}
    ~Tries()
    {
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    // Starts the try and returns once it waits in the queue.
    void StartWaiting(const std::string& name, LoginQueue::Line line, const std::string& account = {})
    {
        const size_t waiting = m_queue->Waiting();
        m_threads.emplace_back([this, name, line, account] {
            const LoginQueue::Place place = m_queue->Enter(line, account);
            std::lock_guard<std::mutex> lock(m_lock);
            m_served.push_back(place ? name : name + " turned away");
        });
        const std::shared_ptr<LoginQueue> queue = m_queue;
        ASSERT_TRUE(testsupport::FinishesWithin([queue, waiting] {
            while (queue->Waiting() == waiting) {
                std::this_thread::yield();
            }
        })) << name;
    }

    std::vector<std::string> JoinAll()
    {
        for (std::thread& thread : m_threads) {
            thread.join();
        }
        m_threads.clear();
        return m_served;
    }

private:
    std::shared_ptr<LoginQueue> m_queue;
    std::mutex m_lock;
    std::vector<std::string> m_served;
    std::vector<std::thread> m_threads;
};

using Line = LoginQueue::Line;

TEST(LoginQueueTest, AKnownAddressGoesFirstAndOthersWaitInTheirOrderWhileTheLineHasRoom)
{
    const auto queue = std::make_shared<LoginQueue>(1, 2);
    std::optional<LoginQueue::Place> held(queue->Enter(Line::kAccount, "user:bob"));
    ASSERT_TRUE(*held);
    Tries tries(queue);
    tries.StartWaiting("first", Line::kAccount, "user:bob");
    tries.StartWaiting("second", Line::kAccount, "user:carol");
    EXPECT_FALSE(queue->Enter(Line::kAccount, "user:dave")) << "the line is full: turned away at once";
    EXPECT_EQ(queue->Waiting(), 2u);
    tries.StartWaiting("owner", Line::kKnown, "user:mary");
    EXPECT_EQ(queue->Waiting(), 3u) << "a try from a known address waits however long the line";

    held.reset();
    EXPECT_EQ(tries.JoinAll(), (std::vector<std::string>{"owner", "first", "second"}));
    EXPECT_EQ(queue->Waiting(), 0u);
}

// One account's many tries from its known addresses hold one turn before
// the others: the administrator's try waits behind one of alice's, not
// behind all of them; her further ones wait with the tries from new
// addresses, and beyond that line's room are turned away.
TEST(LoginQueueTest, EachAccountHasOneWaitingTryBeforeTheOthers)
{
    const auto queue = std::make_shared<LoginQueue>(1, 2);
    std::optional<LoginQueue::Place> held(queue->Enter(Line::kKnown, "user:alice"));
    Tries tries(queue);
    for (int i = 0; i < 3; ++i) {
        tries.StartWaiting("alice" + std::to_string(i), Line::kKnown, "user:alice");
    }
    ASSERT_TRUE(testsupport::FinishesWithin([queue] {
        EXPECT_FALSE(queue->Enter(Line::kKnown, "user:alice")) << "her fourth finds the line of others full";
    }));
    tries.StartWaiting("administrator", Line::kKnown, "administrator");
    tries.StartWaiting("bob", Line::kKnown, "user:bob");
    EXPECT_EQ(queue->Waiting(), 5u);

    held.reset();
    EXPECT_EQ(tries.JoinAll(),
              (std::vector<std::string>{"alice0", "administrator", "bob", "alice1", "alice2"}));
}

// Tries that name no account and tries that name one take turns, whatever
// the number of either; each line has room of its own, so a flood of
// made-up names never turns away a real account's try.
TEST(LoginQueueTest, NamesOfNobodyAndRealAccountsAreServedInTurn)
{
    const auto queue = std::make_shared<LoginQueue>(1, 3);
    std::optional<LoginQueue::Place> held(queue->Enter(Line::kNobody));
    Tries tries(queue);
    for (int i = 0; i < 3; ++i) {
        tries.StartWaiting("nobody" + std::to_string(i), Line::kNobody);
    }
    EXPECT_FALSE(queue->Enter(Line::kNobody)) << "their line is full";
    tries.StartWaiting("bob", Line::kAccount, "user:bob");
    tries.StartWaiting("carol", Line::kAccount, "user:carol");
    tries.StartWaiting("alice", Line::kKnown, "user:alice");

    held.reset();
    EXPECT_EQ(tries.JoinAll(),
              (std::vector<std::string>{"alice", "bob", "nobody0", "carol", "nobody1", "nobody2"}));
}

TEST(LoginQueueTest, TriesUpToThePlacesGoAtOnceAndAPlaceGivenBackIsTakenAgain)
{
    LoginQueue queue(3, 0);
    std::vector<LoginQueue::Place> places;
    for (int i = 0; i < 3; ++i) {
        places.push_back(queue.Enter(i == 0 ? Line::kKnown : Line::kNobody, "user:mary"));
        EXPECT_TRUE(places.back()) << i;
    }
    EXPECT_FALSE(queue.Enter(Line::kNobody)) << "no place and no room to wait";
    EXPECT_FALSE(queue.Enter(Line::kAccount, "user:bob"));
    LoginQueue::Place moved = std::move(places.back());
    places.pop_back();
    EXPECT_FALSE(queue.Enter(Line::kNobody)) << "a moved place is still taken";
    moved = {};
    EXPECT_TRUE(queue.Enter(Line::kNobody));
}

// As many checks at once as CPUs the process may run on: a thread bound to
// one CPU gets one place, however many cores the machine has.
TEST(LoginQueueTest, ThePlacesFollowTheCpusTheProcessMayUse)
{
    size_t places = 0;
    std::thread([&places] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof(one), &one) == 0) {
            places = LoginQueue::DefaultPlaces();
        }
    }).join();
    EXPECT_EQ(places, 1u);
    EXPECT_GE(LoginQueue::DefaultPlaces(), 1u);
}

}  // namespace
