#include "framework/Clock.h"

#include <atomic>

namespace fwk {
namespace {

class SystemClock final : public Clock {
public:
    WallTime Wall() const override { return std::chrono::system_clock::now(); }
    SteadyTime Steady() const override { return std::chrono::steady_clock::now(); }

    void Wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, SteadyTime deadline) override
    {
        if (deadline == SteadyTime::max()) {
            condition.wait(lock);
            return;
        }
        condition.wait_until(lock, deadline);
    }
};

constinit SystemClock g_system;
constinit std::atomic<Clock*> g_installed{nullptr};

}  // namespace

Clock& Clock::Get()
{
    Clock* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : g_system;
}

void Clock::Install(Clock* clock)
{
    g_installed.store(clock, std::memory_order_release);
}

}  // namespace fwk
