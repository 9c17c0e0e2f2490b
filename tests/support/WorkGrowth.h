#pragma once
// Shows that work grows linearly with its input without a wall-clock limit:
// the CPU time of the calling thread is compared at two sizes, so a busy or
// slow machine changes both figures alike. Linear work grows about 4 times
// from n to 4 n, quadratic work about 16 times.

#include <chrono>
#include <cstddef>
#include <functional>

namespace testsupport {

// Above this the work grew faster than linearly: well above n log n at the
// sizes tests use and the noise of a busy machine, well below quadratic.
constexpr double kLinearGrowthLimit = 10.0;

// CPU time of the calling thread spent in work, the least of a few runs.
std::chrono::nanoseconds ThreadCpuTime(const std::function<void()>& work, int runs = 3);

// ThreadCpuTime of one over that of other, the two measured in turns. A
// ratio at or above limit is measured again, up to three times in all, and
// the least one answers: a burst of load can make one look dearer, but
// never make work that costs more look cheap.
double CostRatio(const std::function<void()>& one, const std::function<void()>& other, double limit);

// ThreadCpuTime of work(4 n) over that of work(n). A factor at or above
// kLinearGrowthLimit is measured again, up to three times in all, and the
// least one answers: a burst of load on a busy machine can make linear work
// look slower, but never quadratic work look linear.
double GrowthFactor(const std::function<void(size_t)>& work, size_t n);

}  // namespace testsupport
