/*
 * Tests a queue that threads share: who waits, who is woken and what is handed out. A Pop with 0
 * waits without limit, while a positive argument is a time limit in milliseconds. An empty result,
 * 0 for int, stands for a time-out or a stopped queue, so the tests push only non-zero numbers.
 * Tests that need a blocked consumer first wait until the queue reports one.
 */
#include "framework/BlockingQueue.h"
#include "tests/support/BoundedWait.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// True once count consumers wait in Pop; false at the hang guard.
template <class T>
bool WaitForConsumers(const BlockingQueue<T>& queue, int count)
{
    const auto deadline = Clock::now() + testsupport::kHangGuard;
    while (queue.Waiting() < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // The comparison is exact, so more waiting consumers than expected also give false.
    return queue.Waiting() == count;
}

}  // namespace

TEST(BlockingQueueTest, UntimedPopWaitsForPush)
{
    BlockingQueue<std::string> queue;
    std::atomic<bool> popped{false};
    std::string value;
    std::thread consumer([&] {
        value = queue.Pop(0);
        popped = true;
    });
    // Makes sure the consumer is blocked in Pop before popped is checked. Without it the check
    // could pass merely because the thread had not started.
    EXPECT_TRUE(WaitForConsumers(queue, 1));
    EXPECT_FALSE(popped);
    queue.Push("line");
    consumer.join();
    EXPECT_EQ(value, "line");
}

TEST(BlockingQueueTest, TimedPopsReturnInOrderThenEmptyAfterTimeOut)
{
    BlockingQueue<int> queue;
    queue.Push(1);
    queue.Push(2);
    EXPECT_EQ(queue.Pop(50), 1);
    EXPECT_EQ(queue.Pop(50), 2);
    const auto start = Clock::now();
    EXPECT_EQ(queue.Pop(100), 0);
    // Allows 5 ms less than the 100 ms asked for, to tolerate timer rounding.
    EXPECT_GE(Clock::now() - start, 95ms);
}

TEST(BlockingQueueTest, StopWakesConsumersAndRefusesWork)
{
    BlockingQueue<int> queue;
    std::vector<std::thread> consumers;
    std::atomic<int> emptyResults{0};
    for (int i = 0; i < 2; ++i) {
        consumers.emplace_back([&] {
            if (queue.Pop(0) == 0) {
                ++emptyResults;
            }
        });
    }
    // Both consumers must be waiting before Stop, otherwise the test would only show that Pop
    // returns at once on a stopped queue.
    EXPECT_TRUE(WaitForConsumers(queue, 2));
    queue.Stop();
    for (auto& consumer : consumers) {
        consumer.join();
    }
    EXPECT_EQ(emptyResults, 2);
    EXPECT_TRUE(queue.IsStopped());
    queue.Push(5);
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(BlockingQueueTest, ElementsLeftAtStopAreNeverHandedOut)
{
    BlockingQueue<int> queue;
    queue.Push(1);
    queue.Push(2);
    queue.Stop();
    // The untimed Pop returns empty at once although two elements are left, and it does not remove
    // them.
    EXPECT_EQ(queue.Pop(0), 0);
    EXPECT_EQ(queue.Size(), 2u);
}

TEST(BlockingQueueTest, ManyProducersAndConsumersLoseNothing)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    BlockingQueue<int> queue;
    std::mutex resultLock;
    std::multiset<int> received;
    std::atomic<int> count{0};

    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c) {
        consumers.emplace_back([&] {
            while (count < kProducers * kPerProducer) {
                // The time limit lets a consumer look at the count again. With an untimed Pop,
                // those still waiting after the last element was taken would never return.
                const int value = queue.Pop(20);
                if (value != 0) {
                    std::lock_guard<std::mutex> guard(resultLock);
                    received.insert(value);
                    ++count;
                }
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 1; i <= kPerProducer; ++i) {
                // Each producer has its own range: the first pushes 1 to 2000, the fourth 6001 to
                // 8000. No value is 0 or occurs twice.
                queue.Push(p * kPerProducer + i);
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    for (auto& consumer : consumers) {
        consumer.join();
    }
    // These four checks together prove that each number arrived once: 8000 values, the lowest 1,
    // the highest 8000 and none repeated.
    ASSERT_EQ(received.size(), static_cast<size_t>(kProducers * kPerProducer));
    EXPECT_EQ(*received.begin(), 1);
    EXPECT_EQ(*received.rbegin(), kProducers * kPerProducer);
    EXPECT_EQ(std::set<int>(received.begin(), received.end()).size(), received.size());
}
