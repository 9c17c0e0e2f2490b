#include "tests/support/ThreadState.h"

#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(1);
constexpr long kRunning = -1;
constexpr long kGone = -2;

// The number of the system call the thread is blocked in; kRunning while
// it runs or is blocked outside a system call, kGone once it ended.
long BlockedInCall(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    if (!file.is_open()) {
        return kGone;
    }
    long number = kRunning;
    // The file reads "running" while the thread runs: no number.
    if (!(file >> number)) {
        return kRunning;
    }
    return number;
}

}  // namespace

pid_t KernelThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool WaitUntilBlocked(pid_t thread, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (long call = BlockedInCall(thread); call != SYS_futex; call = BlockedInCall(thread)) {
        if (call == kGone || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace testsupport
