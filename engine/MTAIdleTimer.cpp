#include "engine/MTAIdleTimer.h"

#include "framework/Logger.h"

#include <string_view>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kQuit = "QUIT\r\n";

}  // namespace

MTAIdleTimer& MTAIdleTimer::Instance()
{
    static MTAIdleTimer timer;
    return timer;
}

MTAIdleTimer::MTAIdleTimer() : m_thread([this] { Run(); }) {}

MTAIdleTimer::~MTAIdleTimer()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void MTAIdleTimer::Start(Watch& watch, int handle, int emailId, int milliseconds, bool rawLogging)
{
    const fwk::Clock::SteadyTime deadline = fwk::Clock::Get().Steady() + std::chrono::milliseconds(milliseconds);
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        watch.handle = handle;
        watch.emailId = emailId;
        watch.rawLogging = rawLogging;
        watch.expired = false;
        watch.position = m_watches.emplace(deadline, &watch);
        wake = deadline < m_sleepingUntil;
    }
    if (wake) {
        m_wake.notify_one();
    }
}

bool MTAIdleTimer::Withdraw(Watch& watch)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (watch.expired) {
        return false;
    }
    m_watches.erase(watch.position);
    return true;
}

void MTAIdleTimer::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        if (ExpireDue(lock)) {
            continue;
        }
        m_sleepingUntil = m_watches.empty() ? fwk::Clock::SteadyTime::max() : m_watches.begin()->first;
        fwk::Clock::Get().Wait(m_wake, lock, m_sleepingUntil);
    }
}

bool MTAIdleTimer::ExpireDue(std::unique_lock<std::mutex>& lock)
{
    const fwk::Clock::SteadyTime now = fwk::Clock::Get().Steady();
    std::vector<std::pair<int, bool>> ended;
    while (!m_watches.empty() && m_watches.begin()->first <= now) {
        Watch& watch = *m_watches.begin()->second;
        m_watches.erase(m_watches.begin());
        watch.expired = true;
        // A small write that never waits: the MTA takes QUIT, then sees the
        // end of the connection. The owner closes the handle later.
        (void)::send(watch.handle, kQuit.data(), kQuit.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(watch.handle, SHUT_RDWR);
        ended.emplace_back(watch.emailId, watch.rawLogging);
    }
    if (ended.empty()) {
        return false;
    }
    lock.unlock();
    for (const auto& [id, rawLogging] : ended) {
        if (rawLogging) {
            fwk::Logger::Log(fwk::kLogDebug, "MTAIdleTimer: Email ID(%d) raw smtp - QUIT", id);
        }
        fwk::Logger::Log(fwk::kLogDebug, "MTAIdleTimer - Email ID(%d) the kept MTA connection was idle too long: QUIT",
                         id);
    }
    lock.lock();
    return true;
}
