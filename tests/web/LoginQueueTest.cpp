// The bound on password checks at once: tries beyond the places wait, one
// from a known address before all others, the others in their order of
// arrival and only as many as the line holds; the rest are turned away.

#include "tests/support/BoundedWait.h"
#include "web/LoginQueue.h"

#include <gtest/gtest.h>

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
    void StartWaiting(const std::string& name, bool fromKnownAddress)
    {
        const size_t waiting = m_queue->Waiting();
        m_threads.emplace_back([this, name, fromKnownAddress] {
            const LoginQueue::Place place = m_queue->Enter(fromKnownAddress);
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

TEST(LoginQueueTest, AKnownAddressGoesFirstAndOthersWaitInTheirOrderWhileTheLineHasRoom)
{
    const auto queue = std::make_shared<LoginQueue>(1, 2);
    std::optional<LoginQueue::Place> held(queue->Enter(false));
    ASSERT_TRUE(*held);
    Tries tries(queue);
    tries.StartWaiting("first", false);
    tries.StartWaiting("second", false);
    EXPECT_FALSE(queue->Enter(false)) << "the line is full: turned away at once";
    EXPECT_EQ(queue->Waiting(), 2u);
    tries.StartWaiting("owner", true);
    EXPECT_EQ(queue->Waiting(), 3u) << "a try from a known address waits however long the line";

    held.reset();
    EXPECT_EQ(tries.JoinAll(), (std::vector<std::string>{"owner", "first", "second"}));
    EXPECT_EQ(queue->Waiting(), 0u);
}

TEST(LoginQueueTest, TriesUpToThePlacesGoAtOnceAndAPlaceGivenBackIsTakenAgain)
{
    LoginQueue queue(3, 0);
    std::vector<LoginQueue::Place> places;
    for (int i = 0; i < 3; ++i) {
        places.push_back(queue.Enter(i == 0));
        EXPECT_TRUE(places.back()) << i;
    }
    EXPECT_FALSE(queue.Enter(false)) << "no place and no room to wait";
    LoginQueue::Place moved = std::move(places.back());
    places.pop_back();
    EXPECT_FALSE(queue.Enter(false)) << "a moved place is still taken";
    moved = {};
    EXPECT_TRUE(queue.Enter(false));
    EXPECT_GE(LoginQueue::DefaultPlaces(), 1u);
}

}  // namespace
