#include "engine/MTAOutage.h"

#include "framework/Logger.h"
#include "framework/SystemStatus.h"

namespace {

long long Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

MTAOutage::MTAOutage(std::chrono::steady_clock::duration interval) : m_interval(interval)
{
}

MTAOutage& MTAOutage::Instance()
{
    static MTAOutage outage;
    return outage;
}

void MTAOutage::Failed(const std::string& target, const std::string& failure)
{
    const fwk::Clock::SteadyTime now = fwk::Clock::Get().Steady();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_down) {
        m_down = true;
        m_since = now;
        m_counted = now;
        m_failures = 1;
        m_uncounted = 0;
        fwk::Logger::Log(fwk::kLogError, "%s", failure.c_str());
        SetSystemStatus(kStatusSlot, kStatusText);
        return;
    }
    ++m_failures;
    ++m_uncounted;
    fwk::Logger::Log(fwk::kLogDebug, "%s", failure.c_str());
    if (now - m_counted < m_interval) {
        return;
    }
    fwk::Logger::Log(fwk::kLogWarning,
                     "MTAOutage::Failed - the MTA (%s) is still unavailable - %ld connections refused in "
                     "the last %lld s",
                     target.c_str(), m_uncounted, Seconds(now - m_counted));
    m_counted = now;
    m_uncounted = 0;
}

void MTAOutage::Answered(const std::string& target)
{
    const fwk::Clock::SteadyTime now = fwk::Clock::Get().Steady();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_down) {
        return;
    }
    m_down = false;
    WithdrawSystemStatus(kStatusSlot, kStatusText);
    fwk::Logger::Log(fwk::kLogInfo,
                     "MTAOutage::Answered - the MTA (%s) answers again after %lld s - %ld connections refused",
                     target.c_str(), Seconds(now - m_since), m_failures);
}

bool MTAOutage::IsDown() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_down;
}
