/*
 * Compares the CPU time of two pieces of work. GrowthFactor runs the same work at two sizes and
 * hands both to CostRatio, which repeats MeasureRatio while the result looks too high. Minimums
 * are taken at every level, since outside load adds time to a run.
 */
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

// The thread's CPU clock stands still while the thread sleeps or waits for a processor.
std::chrono::nanoseconds Now()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double MeasureRatio(const std::function<void()>& one, const std::function<void()>& other)
{
    // The two take turns, so a burst of load on the machine meets both
    // rather than one; the least of each stands.
    auto least = std::chrono::nanoseconds::max();
    auto otherLeast = std::chrono::nanoseconds::max();
    for (int run = 0; run < kRuns; ++run) {
        otherLeast = std::min(otherLeast, ThreadCpuTime(other, 1));
        least = std::min(least, ThreadCpuTime(one, 1));
    }
    // Only the divisor is raised: 900 microseconds over 50 is taken as 900 over 200, so 4.5 and
    // not 18.
    otherLeast = std::max<std::chrono::nanoseconds>(otherLeast, kSmallestMeasure);
    return static_cast<double>(least.count()) / static_cast<double>(otherLeast.count());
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

double CostRatio(const std::function<void()>& one, const std::function<void()>& other, double limit)
{
    double least = MeasureRatio(one, other);
    // Stops at the first ratio below the limit: with a limit of 10, a 12 followed by a 9 returns 9
    // without a third attempt.
    for (int attempt = 1; attempt < kAttempts && least >= limit; ++attempt) {
        least = std::min(least, MeasureRatio(one, other));
    }
    return least;
}

double GrowthFactor(const std::function<void(size_t)>& work, size_t n)
{
    return CostRatio([&] { work(n * kGrowth); }, [&] { work(n); }, kLinearGrowthLimit);
}

}  // namespace testsupport
