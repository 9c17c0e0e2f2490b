#pragma once
// For tests whose fault is a hang (a deadlock, a wait that never ends): the
// work runs on a thread of its own and the test waits for it at most a
// generous limit, so a fault fails the test at once with an assertion
// instead of running into the test's time-out. The limit is a hang guard,
// never a measure: work that ends at all ends long before it.

#include <chrono>
#include <functional>

namespace testsupport {

// Five minutes: on a machine loaded far beyond its cores (a load of 160 on
// 8) one start of the sanitized program took more than one minute.
constexpr std::chrono::milliseconds kHangGuard{300000};
// The same guard for the interfaces that take milliseconds as an int: the
// time-outs a test gives its sockets, peers and waits.
constexpr int kHangGuardMs = static_cast<int>(kHangGuard.count());

// True when the work ended within the limit. Work that does not is left
// running on its detached thread: everything it touches must be its own
// (captured by value or shared), never the test's locals.
[[nodiscard]] bool FinishesWithin(std::function<void()> work, std::chrono::milliseconds limit = kHangGuard);

// For state that nothing signals (a row, a file, another process): asks
// the condition again and again until it holds. True once it holds; false
// when the limit passed first.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kHangGuard);

}  // namespace testsupport
