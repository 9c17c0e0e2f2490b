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
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace testsupport {

// The calling thread's kernel id.
pid_t KernelThreadId();

// Waits until the thread (a kernel id of this process) sleeps in a futex
// wait; false when it did not within the limit, or when it ended.
[[nodiscard]] bool WaitUntilBlocked(pid_t thread, std::chrono::milliseconds limit = kHangGuard);

// A call made on a thread of its own, so a test can act while it blocks and
// then take its result. A call that never ends is left running on its
// detached thread: everything it touches must be its own (captured by
// value or shared), never the test's locals.
template <typename Result>
class CallOnThread {
public:
    explicit CallOnThread(std::function<Result()> call) : m_state(std::make_shared<State>())
    {
        std::thread([state = m_state, call = std::move(call)] {
            {
                const std::lock_guard<std::mutex> lock(state->lock);
                state->thread = KernelThreadId();
            }
            state->changed.notify_all();
            Result result = call();
            {
                const std::lock_guard<std::mutex> lock(state->lock);
                state->result = std::move(result);
            }
            state->changed.notify_all();
        }).detach();
    }

    // The call sleeps in a futex wait (a condition variable, a lock); false
    // when it ended or did not block within the limit.
    [[nodiscard]] bool WaitUntilBlocked(std::chrono::milliseconds limit = kHangGuard) const
    {
        pid_t thread = 0;
        {
            std::unique_lock<std::mutex> lock(m_state->lock);
            if (!m_state->changed.wait_for(lock, limit, [this] { return m_state->thread != 0; })) {
                return false;
            }
            thread = m_state->thread;
        }
        return testsupport::WaitUntilBlocked(thread, limit);
    }

    // The call's result once it ended; none when it did not within the limit.
    [[nodiscard]] std::optional<Result> Wait(std::chrono::milliseconds limit = kHangGuard) const
    {
        std::unique_lock<std::mutex> lock(m_state->lock);
        m_state->changed.wait_for(lock, limit, [this] { return m_state->result.has_value(); });
        return m_state->result;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        pid_t thread = 0;
        std::optional<Result> result;
    };

    std::shared_ptr<State> m_state;
};

}  // namespace testsupport
