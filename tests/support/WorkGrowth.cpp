#include "tests/support/WorkGrowth.h"

#include <algorithm>
#include <ctime>

namespace testsupport {
namespace {

constexpr int kRuns = 5;
constexpr size_t kGrowth = 4;
constexpr int kAttempts = 3;
// Below this the clock's own noise dominates.
constexpr auto kSmallestMeasure = std::chrono::microseconds(200);

std::chrono::nanoseconds Now()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double MeasureGrowth(const std::function<void(size_t)>& work, size_t n)
{
    // The two sizes take turns, so a burst of load on the machine meets both
    // rather than one; the least of each stands.
    auto small = std::chrono::nanoseconds::max();
    auto large = std::chrono::nanoseconds::max();
    for (int run = 0; run < kRuns; ++run) {
        small = std::min(small, ThreadCpuTime([&] { work(n); }, 1));
        large = std::min(large, ThreadCpuTime([&] { work(n * kGrowth); }, 1));
    }
    small = std::max<std::chrono::nanoseconds>(small, kSmallestMeasure);
    return static_cast<double>(large.count()) / static_cast<double>(small.count());
}

}  // namespace

std::chrono::nanoseconds ThreadCpuTime(const std::function<void()>& work, int runs)
{
    auto least = std::chrono::nanoseconds::max();
    for (int run = 0; run < runs; ++run) {
        const auto start = Now();
        work();
        least = std::min(least, Now() - start);
    }
    return least;
}

double GrowthFactor(const std::function<void(size_t)>& work, size_t n)
{
    double least = MeasureGrowth(work, n);
    for (int attempt = 1; attempt < kAttempts && least >= kLinearGrowthLimit; ++attempt) {
        least = std::min(least, MeasureGrowth(work, n));
    }
    return least;
}

}  // namespace testsupport
