#include "tests/support/WorkGrowth.h"

#include <algorithm>
#include <ctime>

namespace testsupport {
namespace {

constexpr int kRuns = 3;
constexpr size_t kGrowth = 4;
// Below this the clock's own noise dominates.
constexpr auto kSmallestMeasure = std::chrono::microseconds(200);

std::chrono::nanoseconds Now()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds ThreadCpuTime(const std::function<void()>& work)
{
    auto least = std::chrono::nanoseconds::max();
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Now();
        work();
        least = std::min(least, Now() - start);
    }
    return least;
}

double GrowthFactor(const std::function<void(size_t)>& work, size_t n)
{
    const auto small = std::max<std::chrono::nanoseconds>(ThreadCpuTime([&] { work(n); }), kSmallestMeasure);
    const auto large = ThreadCpuTime([&] { work(n * kGrowth); });
    return static_cast<double>(large.count()) / static_cast<double>(small.count());
}

}  // namespace testsupport
