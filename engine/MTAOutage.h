#pragma once
// Keeps an outage of the site's MTA to a few log lines for the whole
// process. While the MTA is down every client session fails to connect to
// it; logging each failure would write thousands of Error lines a minute
// while an MTA restarts. So the failure that starts an outage is logged
// (Error, with its reason), the ones after it are only counted, the count is
// logged once an interval (a minute) while the outage lasts, at the first
// failure after the interval, and the first connection the MTA greets again
// ends the outage with an Info line. The pages' status line says "No MTA
// server available" from the outage's start to its end.
//
// Times are read on the process's clock.
//
// Thread safety: every function is safe from any thread.

#include "framework/Clock.h"

#include <chrono>
#include <mutex>
#include <string>

class MTAOutage {
public:
    // How often the count of an ongoing outage is logged.
    static constexpr std::chrono::minutes kCountInterval{1};
    // The status line's slot of the MTA and its text during an outage.
    static constexpr int kStatusSlot = 4;
    static constexpr const char* kStatusText = " No MTA server available";

    explicit MTAOutage(std::chrono::steady_clock::duration interval = kCountInterval);

    // The process's own.
    static MTAOutage& Instance();

    MTAOutage(const MTAOutage&) = delete;
    MTAOutage& operator=(const MTAOutage&) = delete;

    // A connection to the MTA at target ("host:port") failed; failure is
    // the line a lone failure would log.
    void Failed(const std::string& target, const std::string& failure);
    // The MTA at target greeted a connection.
    void Answered(const std::string& target);
    bool IsDown() const;

private:
    const std::chrono::steady_clock::duration m_interval;
    mutable std::mutex m_lock;
    bool m_down = false;
    fwk::Clock::SteadyTime m_since;
    fwk::Clock::SteadyTime m_counted;
    // Failed connections since the outage began, and since the last count.
    long m_failures = 0;
    long m_uncounted = 0;
};
