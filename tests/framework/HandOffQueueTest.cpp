// The pool of idle channel threads: a connection goes only to a parked
// thread that is free for it, the number of parked threads is bounded, and
// a stop releases every parked thread.

#include "framework/HandOffQueue.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Connection {
    int handle;
    uint32_t peer;
};
using Queue = fwk::HandOffQueue<Connection>;

bool WaitForParked(const Queue& queue, int count)
{
    // A hang guard only.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (queue.GetWaiting() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Handles are never used as descriptors here: -1 keeps Stop from closing
// anything of the test's.
Connection From(uint32_t peer)
{
    return Connection{-1, peer};
}

TEST(HandOffQueueTest, AConnectionGoesOnlyToAFreeParkedThread)
{
    Queue queue;
    Connection refused = From(1);
    EXPECT_FALSE(queue.HandOff(refused)) << "no thread parked";

    auto parked = std::async(std::launch::async, [&] { return queue.Park(2); });
    ASSERT_TRUE(WaitForParked(queue, 1));
    Connection first = From(7);
    EXPECT_TRUE(queue.HandOff(first));
    // The one parked thread is promised already, woken or not.
    Connection second = From(8);
    EXPECT_FALSE(queue.HandOff(second));
    EXPECT_EQ(second.peer, 8u) << "a refused connection stays with the caller";

    const std::optional<Connection> taken = parked.get();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->peer, 7u);
    EXPECT_EQ(queue.GetWaiting(), 0);
}

TEST(HandOffQueueTest, AtMostPoolSizePlusOneThreadsPark)
{
    struct Case {
        int poolSize;
        int parked;
    };
    for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, 3}}) {
        Queue queue;
        std::vector<std::future<std::optional<Connection>>> threads;
        for (int i = 0; i < c.parked; ++i) {
            threads.push_back(std::async(std::launch::async, [&] { return queue.Park(c.poolSize); }));
            ASSERT_TRUE(WaitForParked(queue, i + 1)) << "pool " << c.poolSize;
        }
        EXPECT_FALSE(queue.Park(c.poolSize)) << "one more than the pool takes, pool " << c.poolSize;
        queue.Stop();
        for (auto& thread : threads) {
            EXPECT_FALSE(thread.get()) << "a stop wakes a parked thread empty-handed";
        }
    }
}

TEST(HandOffQueueTest, StopRefusesWorkUntilOpenedAgain)
{
    Queue queue;
    queue.Stop();
    EXPECT_TRUE(queue.IsStopped());
    EXPECT_FALSE(queue.Park(5));

    queue.Open();
    auto parked = std::async(std::launch::async, [&] { return queue.Park(5); });
    ASSERT_TRUE(WaitForParked(queue, 1));
    Connection connection = From(3);
    EXPECT_TRUE(queue.HandOff(connection));
    EXPECT_TRUE(parked.get());
}

}  // namespace
