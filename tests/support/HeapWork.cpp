#include "tests/support/HeapWork.h"

// The sanitizers' runtime calls these hooks at each allocation and release;
// declared weak, so a build without it links and counts nothing.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace testsupport {
namespace {

// Plain data only: the hooks run inside the allocator.
thread_local bool t_counting = false;
thread_local HeapWork t_counted;

void OnAllocate(const volatile void* /*block*/, size_t size)
{
    if (t_counting) {
        ++t_counted.allocations;
        t_counted.bytes += size;
    }
}

void OnRelease(const volatile void* /*block*/) {}

bool InstallHooks()
{
    return __sanitizer_install_malloc_and_free_hooks != nullptr &&
           __sanitizer_install_malloc_and_free_hooks(&OnAllocate, &OnRelease) != 0;
}

}  // namespace

bool HeapWorkCounted()
{
    static const bool installed = InstallHooks();
    return installed;
}

HeapWork HeapWorkOf(const std::function<void()>& work)
{
    if (!HeapWorkCounted()) {
        work();
        return {};
    }
    t_counted = {};
    t_counting = true;
    try {
        work();
    } catch (...) {
        t_counting = false;
        throw;
    }
    t_counting = false;
    return t_counted;
}

}  // namespace testsupport
