#include "engine/HouseKeepingTask.h"

#include "database/BayesianTable.h"
#include "database/ConfigureTable.h"
#include "database/DeliveredTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "database/SqlLite.h"
#include "database/TrackTable.h"
#include "engine/VersionStatus.h"
#include "framework/Clock.h"
#include "framework/Config.h"
#include "framework/DateTime.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"

#include <cmath>
#include <ctime>
#include <utility>

namespace {

constexpr size_t kTimeTextSize = 32;

// A table object per batch: the friends' object holds the lock every mail's
// friends lookup needs, which must come free between batches.
int RemoveQuarantined(const std::string& date, int limit)
{
    return QuarantinedTable("").RemoveByDate(date, limit);
}

int RemoveGrayListed(const std::string& date, int limit)
{
    return GrayListingTable("").RemoveByDate(date, limit);
}

int RemoveFriends(const std::string& date, int limit)
{
    return GrayListingFriendsTable().RemoveByDate(date, limit);
}

int RemoveDelivered(const std::string& date, int limit)
{
    return DeliveredTable().RemoveByDate(date, limit);
}

int RemoveTracked(const std::string& date, int limit)
{
    return TrackTable("").RemoveByDate(date, limit);
}

}  // namespace

HouseKeepingTask::HouseKeepingTask() = default;

HouseKeepingTask::~HouseKeepingTask()
{
    Stop();
}

void HouseKeepingTask::Start()
{
    if (m_thread) {
        return;
    }
    m_thread = std::make_unique<TaskThread>(*this, m_periodMs);
    m_thread->CreateThread();
}

void HouseKeepingTask::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_stopping = true;
    }
    m_pauseWake.notify_all();
    if (m_thread) {
        m_thread->Destroy();
    }
}

void HouseKeepingTask::ReadSettings()
{
    const int registryVersion = Config::GetVersion();
    if (registryVersion != m_registryVersion) {
        m_updateHost = Config::Text(setting::kVersionStatusHost);
        m_updatePort = Config::Text(setting::kVersionStatusPort);
        m_updateFile = Config::Text(setting::kVersionStatusFile);
        m_enabled = Config::Flag(setting::kUseHousekeeping);
        m_removeLimit = Config::Int(setting::kHousekeepingRemoveLimit);
        m_registryVersion = registryVersion;
    }
    const int changes = ConfigureTable::ChangeCount();
    if (changes != m_configureChanges) {
        m_quarantineDays = ConfigureTable::Int(setting::kHousekeepingQuaratine);
        m_grayListingDays = ConfigureTable::Int(setting::kHousekeepingGraylisting);
        m_friendsDays = ConfigureTable::Int(setting::kHousekeepingGraylistingFriends);
        m_deliveredDays = ConfigureTable::Int(setting::kHousekeepingDelivered);
        m_trackedDays = ConfigureTable::Int(setting::kHousekeepingTracked);
        m_bayesianDays = ConfigureTable::Int(setting::kHousekeepingBayesian);
        m_configureChanges = changes;
    }
}

void HouseKeepingTask::CheckVersion()
{
    CollectVersionStatus(m_updateHost, m_updateFile, m_updatePort);
}

void HouseKeepingTask::doTaskStart()
{
    fwk::LogInstance scope("HouseKeepingTask::doTaskStart", fwk::kLogDebugThread);
    try {
        ReadSettings();
        CheckVersion();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "HouseKeepingTask::StdException - doTaskStart - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "HouseKeepingTask::exception - doTaskStart - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "HouseKeepingTask::Unknown Exception - doTaskStart");
    }
}

void HouseKeepingTask::doTask()
{
    fwk::LogInstance scope("HouseKeepingTask::doTask", fwk::kLogDebugThread);
    try {
        ReadSettings();
        Clean();
        // The count restarts before the check, so a failed check is tried
        // again a full cycle later instead of never.
        if (m_runCount++ == kVersionCheckRun) {
            m_runCount = 0;
            CheckVersion();
        }
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "HouseKeepingTask::StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "HouseKeepingTask::exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "HouseKeepingTask::Unknown Exception");
    }
}

void HouseKeepingTask::Clean()
{
    if (!m_enabled) {
        return;
    }
    fwk::LogInstance scope("HouseKeepingTask::Clean", fwk::kLogDebugThread);
    const int batch = m_removeLimit > 0 ? m_removeLimit : kUnlimitedBatch;
    // Cut-offs fixed at the start: rows that age while the run goes on wait
    // for the next one, so a run always ends.
    const std::string quarantine = CutOff(m_quarantineDays);
    fwk::Logger::Log(fwk::kLogDebug, "Start Housekeeping remove date::%s", quarantine.c_str());
    const std::pair<Remover, std::string> tables[] = {
        {RemoveQuarantined, quarantine},
        {RemoveGrayListed, CutOff(m_grayListingDays)},
        {RemoveFriends, CutOff(m_friendsDays)},
        {RemoveDelivered, CutOff(m_deliveredDays)},
        {RemoveTracked, CutOff(m_trackedDays)},
    };
    for (const auto& [remove, cutOff] : tables) {
        if (!Purge(remove, cutOff, batch)) {
            fwk::Logger::Log(fwk::kLogDebug, "Housekeeping stopped");
            return;
        }
    }
    BayesianTable().RemoveByDate(CutOff(m_bayesianDays));
    fwk::Logger::Log(fwk::kLogDebug, "End Housekeeping");
}

bool HouseKeepingTask::Purge(Remover remove, const std::string& cutOff, int batch)
{
    while (!m_stopping) {
        const auto start = fwk::Clock::Get().Steady();
        if (remove(cutOff, batch) < batch) {
            return true;
        }
        Pause(fwk::Clock::Get().Steady() - start);
        WaitForLog();
    }
    return false;
}

void HouseKeepingTask::WaitForLog()
{
    const auto end = fwk::Clock::Get().Steady() + kLogWait;
    while (!m_stopping && SqlLite::LogFrames() > SqlLite::kCheckpointFrames && fwk::Clock::Get().Steady() < end) {
        Pause(kLogWaitStep);
    }
}

void HouseKeepingTask::Pause(std::chrono::steady_clock::duration length)
{
    std::unique_lock<std::mutex> lock(m_pauseLock);
    (void)fwk::Clock::WaitUntil(m_pauseWake, lock, fwk::Clock::Get().Steady() + length,
                                [this] { return m_stopping.load(); });
}

std::string HouseKeepingTask::CutOff(double ageDays)
{
    const std::time_t moment = fwk::Clock::Get().WallSeconds() -
                               static_cast<std::time_t>(std::llround(ageDays * fwk::DateTime::kSecondsPerDay));
    std::tm parts{};
    gmtime_r(&moment, &parts);
    char text[kTimeTextSize] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}
