#include "engine/StatThread.h"

#include "framework/Config.h"
#include "framework/DateTime.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/StdException.h"
#include "framework/StringFormat.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr auto kStoppedPause = std::chrono::milliseconds(1);

// Statistic ids waiting to be counted. Increments go to the front and wake
// the statistics thread; decrements go to the back without waking it and
// are applied on its next pass.
class CountQueue {
public:
    void PushFront(int id)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopped || m_items.size() >= StatThread::kQueueLimit) {
                return;
            }
            m_items.push_front(id);
        }
        m_changed.notify_one();
    }

    void PushBack(int id)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_stopped && m_items.size() < StatThread::kQueueLimit) {
            m_items.push_back(id);
        }
    }

    // Waits for an id; nothing at once while the queue is stopped.
    std::optional<int> Pop()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_stopped || !m_items.empty(); });
        return m_stopped ? std::nullopt : TakeFront();
    }

    // The front id without waiting, also after a stop.
    std::optional<int> TryPop()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return TakeFront();
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

    void Reopen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = false;
    }

    bool IsStopped() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stopped;
    }

private:
    std::optional<int> TakeFront()
    {
        if (m_items.empty()) {
            return std::nullopt;
        }
        const int id = m_items.front();
        m_items.pop_front();
        return id;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<int> m_items;
    bool m_stopped = false;
};

CountQueue g_increments;
CountQueue g_decrements;
MutexReadWriteInstance g_statsLock;
std::mutex g_idLock;
int g_lastId = -1;
std::atomic<bool> g_reportDue{false};

template <class Step>
void RunGuarded(Step step)
{
    try {
        step();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "StatThread::StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "StatThread::exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "StatThread::Unknown Exception");
    }
}

}  // namespace

StatThread::StatThread(int reportPeriodMs) : m_task(*this, reportPeriodMs)
{
}

StatThread::~StatThread()
{
    Destroy();
}

StatThread::Counters& StatThread::SharedCounters()
{
    static Counters counters;
    return counters;
}

MutexReadWriteInstance& StatThread::StatsLock()
{
    return g_statsLock;
}

bool StatThread::IsReportDue()
{
    return g_reportDue.load();
}

void StatThread::LowerReportDue()
{
    g_reportDue = false;
}

int StatThread::RegisterStat(const std::string& name)
{
    if (name.empty()) {
        return 0;
    }
    MutexWrite lock(g_statsLock);
    int id = 0;
    {
        std::lock_guard<std::mutex> idLock(g_idLock);
        id = ++g_lastId;
    }
    Counters& counters = SharedCounters();
    counters.names[id] = name;
    counters.current[id] = 0;
    counters.totals[id] = 0;
    return id;
}

void StatThread::Increment(int id)
{
    g_increments.PushFront(id);
}

void StatThread::Decrement(int id)
{
    g_decrements.PushBack(id);
}

void StatThread::GetStats(NameMap& names, CountMap& current, CountMap& totals)
{
    MutexRead lock(g_statsLock);
    const Counters& counters = SharedCounters();
    names = counters.names;
    current = counters.current;
    totals = counters.totals;
}

bool StatThread::CreateThread()
{
    g_increments.Reopen();
    g_decrements.Reopen();
    return ThreadedObject::CreateThread();
}

void StatThread::Destroy()
{
    fwk::LogInstance scope("StatThread::Destroy", fwk::kLogDebugThread);
    g_increments.Stop();
    g_decrements.Stop();
    ThreadedObject::Destroy();
}

int StatThread::ObjectThreadMethod()
{
    fwk::LogInstance scope("StatThread::ObjectThreadMethod", fwk::kLogDebugThread);
    // A failure here leaves the totals at zero; counting goes on.
    RunGuarded([this] {
        ClearTotals();
        updateEnvironment();
    });
    fwk::Logger::Log(fwk::kLogInfo, "Starting TaskThread....");
    m_task.CreateThread();
    while (m_running) {
        RunGuarded([this] { CountNext(); });
    }
    m_task.Destroy();
    RunGuarded([this] { FinalReport(); });
    return 0;
}

void StatThread::CountNext()
{
    if (const std::optional<int> id = g_decrements.TryPop()) {
        Count(*id, -1);
    }
    const std::optional<int> id = g_increments.Pop();
    if (!id) {
        std::this_thread::sleep_for(kStoppedPause);
        return;
    }
    // The increment that finds a report due is counted after the report.
    DoStatReport();
    Count(*id, 1);
}

void StatThread::FinalReport()
{
    while (const std::optional<int> id = g_decrements.TryPop()) {
        Count(*id, -1);
    }
    while (const std::optional<int> id = g_increments.TryPop()) {
        Count(*id, 1);
    }
    g_reportDue = true;
    DoStatReport();
}

void StatThread::Count(int id, int step)
{
    MutexWrite lock(g_statsLock);
    CountMap& current = SharedCounters().current;
    // Only registered statistics count, so the maps never grow after
    // registration.
    if (const auto found = current.find(id); found != current.end()) {
        found->second += step;
    }
}

void StatThread::doTask()
{
    fwk::LogInstance scope("StatThread::doTask", fwk::kLogDebugThread);
    g_reportDue = true;
}

void StatThread::updateEnvironment()
{
    fwk::LogInstance scope("StatThread::updateEnvironment", fwk::kLogDebugThread);
    m_configVersion = Config::GetVersion();
}

std::string StatThread::AddUpCounters(Counters& counters, std::string& totalsText)
{
    std::string line;
    totalsText.clear();
    for (auto& [id, count] : counters.current) {
        int& total = counters.totals[id];
        total += count;
        totalsText += std::to_string(total) + ";";
        line += StringFormat("%s = %d - %d, ", counters.names[id].c_str(), total, count).ToString();
        count = 0;
    }
    if (!totalsText.empty()) {
        totalsText.pop_back();
    }
    return line;
}

void StatThread::DoStatReport()
{
    if (!IsReportDue()) {
        return;
    }
    MutexWrite lock(g_statsLock);
    std::string totalsText;
    const std::string line = AddUpCounters(SharedCounters(), totalsText);
    if (!line.empty()) {
        fwk::Logger::Log(fwk::kLogInfo, "%s", line.c_str());
    }
    ClearTotals();
    LowerReportDue();
}

void StatThread::ClearTotals()
{
    fwk::LogInstance scope("StatThread::ClearTotals", fwk::kLogDebugThread);
    const std::string today = Today();
    MutexWrite lock(g_statsLock);
    Counters& counters = SharedCounters();
    if (counters.runningDate == today) {
        return;
    }
    for (auto& entry : counters.totals) {
        entry.second = 0;
    }
    counters.runningDate = today;
}

std::string StatThread::Today() const
{
    return fwk::DateTime::Now().ToDateString();
}
