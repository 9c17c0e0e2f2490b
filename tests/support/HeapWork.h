#pragma once
// Counts what the calling thread allocates on the heap while work runs: a
// measure of work that, unlike processor time, stays exact on a loaded
// machine and under the sanitizers' allocator, whose page faults and fills
// make the processor time of allocating work vary severalfold from run to
// run. Work that copies a list of n entries allocates in proportion to n,
// so work that copies (or rebuilds) a list for each item it handles shows
// at two lengths of the list.
//
// Needs the sanitizers' runtime, which the test builds have: without it
// HeapWorkCounted() is false and nothing is counted.
//
// Thread safety: each thread counts its own allocations.

#include <cstddef>
#include <functional>

namespace testsupport {

struct HeapWork {
    size_t allocations = 0;
    size_t bytes = 0;
};

// Whether allocations can be counted in this build.
[[nodiscard]] bool HeapWorkCounted();

// What the calling thread allocated while work ran.
[[nodiscard]] HeapWork HeapWorkOf(const std::function<void()>& work);

}  // namespace testsupport
