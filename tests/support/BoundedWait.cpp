#include "tests/support/BoundedWait.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Shared by the test and the work's thread, which may outlive the test.
struct Completion {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

}  // namespace

bool FinishesWithin(std::function<void()> work, std::chrono::milliseconds limit)
{
    auto completion = std::make_shared<Completion>();
    std::thread([completion, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(completion->lock);
        completion->done = true;
        completion->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(completion->lock);
    return completion->ended.wait_for(lock, limit, [&] { return completion->done; });
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace testsupport
