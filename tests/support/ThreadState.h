#pragma once
// For tests of locks: whether another thread of this process waits in the
// kernel for a futex, as a thread blocked on a mutex, a read-write lock or a
// condition variable does. Read from /proc, so a test can tell "the other
// thread is waiting for the lock" from "it has not got that far yet"
// without guessing a pause.
//
// Safe from any thread.

#include "tests/support/BoundedWait.h"

#include <chrono>
#include <sys/types.h>

namespace testsupport {

// The calling thread's kernel id.
pid_t KernelThreadId();

// Waits until the thread (a kernel id of this process) sleeps in a futex
// wait; false when it did not within the limit, or when it ended.
[[nodiscard]] bool WaitUntilBlocked(pid_t thread, std::chrono::milliseconds limit = kHangGuard);

}  // namespace testsupport
