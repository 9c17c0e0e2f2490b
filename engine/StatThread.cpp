#include "engine/StatThread.h"

#include "framework/Config.h"
#include "framework/DateTime.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/StdException.h"
#include "framework/StringFormat.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

namespace {

// Counts pushed since the statistics thread last took them, one slot per
// id. A push is an atomic add; only the first push after a take wakes the
// thread, and the thread takes at most once per kTakePause, so a busy
// gateway wakes it a few times a second rather than once per count.
// Decrements never wake it: the next increment's take applies them.
class PendingCounts {
public:
    static constexpr int kSlots = 64;

    void Add(int id, int step, bool wake)
    {
        if (!Push(id, step) || !wake) {
            return;
        }
        Wake();
    }

    // Adds every step in one go: a take sees all of them or none.
    void AddTogether(const std::vector<std::pair<int, int>>& steps)
    {
        bool wake = false;
        {
            std::shared_lock<std::shared_mutex> together(m_takeLock);
            for (const auto& [id, step] : steps) {
                if (Push(id, step) && step > 0) {
                    wake = true;  // as Add: decrements alone wake nobody
                }
            }
        }
        if (wake) {
            Wake();
        }
    }

    // Waits for the first increment since the last take; false once stopped.
    bool WaitForIncrement()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_stoppedWait || m_signalled.load(); });
        return !m_stoppedWait;
    }

    // Lets counts gather for a while; a stop ends the pause at once.
    void Pause()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, kTakePause, [this] { return m_stoppedWait; });
    }

    // Hands every pending count to take(id, delta) and zeroes it.
    template <class Take>
    void TakeAll(Take take)
    {
        std::unique_lock<std::shared_mutex> together(m_takeLock);
        m_signalled = false;
        for (int id = 0; id < kSlots; ++id) {
            if (const int delta = m_counts[static_cast<size_t>(id)].exchange(0); delta != 0) {
                take(id, delta);
            }
        }
    }

    void Stop()
    {
        m_stopped = true;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stoppedWait = true;
        }
        m_changed.notify_all();
    }

    void Reopen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stoppedWait = false;
        m_stopped = false;
    }

private:
    static constexpr auto kTakePause = std::chrono::milliseconds(50);

    bool Push(int id, int step)
    {
        if (id < 0 || id >= kSlots || m_stopped.load()) {
            return false;
        }
        // Ordered before the flag, so the take that clears the flag sees it.
        m_counts[static_cast<size_t>(id)].fetch_add(step);
        return true;
    }

    void Wake()
    {
        if (m_signalled.exchange(true)) {
            return;
        }
        // Taking the lock orders the flag before a waiter's check of it.
        { std::lock_guard<std::mutex> lock(m_lock); }
        m_changed.notify_one();
    }

    std::array<std::atomic<int>, kSlots> m_counts{};
    std::atomic<bool> m_signalled{false};
    std::atomic<bool> m_stopped{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stoppedWait = false;  // guarded by m_lock
    // Shared by the adders of counts that go together, held alone by a take.
    std::shared_mutex m_takeLock;
};

PendingCounts g_pending;
MutexReadWriteInstance g_statsLock;
std::mutex g_idLock;
int g_lastId = -1;
std::atomic<bool> g_reportDue{false};
// The CountsTogether open on this thread, if any.
thread_local std::vector<std::pair<int, int>>* t_heldSteps = nullptr;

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

StatThread::CountsTogether::CountsTogether() : m_outermost(t_heldSteps == nullptr)
{
    if (m_outermost) {
        t_heldSteps = &m_steps;
    }
}

StatThread::CountsTogether::~CountsTogether()
{
    if (!m_outermost) {
        return;
    }
    t_heldSteps = nullptr;
    g_pending.AddTogether(m_steps);
}

bool StatThread::CountsTogether::Hold(int id, int step)
{
    if (t_heldSteps == nullptr) {
        return false;
    }
    t_heldSteps->emplace_back(id, step);
    return true;
}

void StatThread::Increment(int id)
{
    if (!CountsTogether::Hold(id, 1)) {
        g_pending.Add(id, 1, true);
    }
}

void StatThread::Decrement(int id)
{
    if (!CountsTogether::Hold(id, -1)) {
        g_pending.Add(id, -1, false);
    }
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
    g_pending.Reopen();
    return ThreadedObject::CreateThread();
}

void StatThread::Destroy()
{
    fwk::LogInstance scope("StatThread::Destroy", fwk::kLogDebugThread);
    g_pending.Stop();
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
    if (!g_pending.WaitForIncrement()) {
        return;
    }
    // The counts that find a report due are counted after the report.
    DoStatReport();
    TakePending();
    g_pending.Pause();
}

void StatThread::TakePending()
{
    MutexWrite lock(g_statsLock);
    g_pending.TakeAll([](int id, int delta) { Count(id, delta); });
}

void StatThread::FinalReport()
{
    TakePending();
    g_reportDue = true;
    DoStatReport();
}

void StatThread::Count(int id, int step)
{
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
