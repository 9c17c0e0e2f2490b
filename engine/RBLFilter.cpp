#include "engine/RBLFilter.h"

#include "database/RblListingTable.h"
#include "framework/Clock.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/net/IPAddress.h"
#include "framework/net/RBLSocketException.h"
#include "mail/FilterText.h"
#include "mail/LinkHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

constexpr const char* kErrorFormat = "RBLFilter::Filter::RBLSocketException - (RBL %s) - %s";

// A cached address's last listing: when, by which zone, and the mark of
// the time that zone has been active since then.
struct Listing {
    fwk::Clock::SteadyTime at;
    std::string zone;
    uint64_t zoneActiveSince = 0;
};

struct ProcessCache {
    CacheMap<unsigned int> addresses{RBLFilter::kCacheMaximum, RBLFilter::kCacheBatch};
    std::atomic<bool> enabled{true};
    std::atomic<int> maximum{RBLFilter::kInitialMaximumCacheSize};
    // The last listing of each cached address. Entries the map has evicted
    // since are swept out now and then.
    std::mutex timesLock;
    std::unordered_map<unsigned int, Listing> listedAt;  // guarded
};

ProcessCache& Cache()
{
    static ProcessCache cache;
    return cache;
}

// Threads that ask block lists for the session threads, so a mail does not
// pay for starting threads. A thread is started when a task finds none
// free (up to kMaximumHelpers) and then parked between tasks; all are
// stopped and joined when the process ends.
class LookupHelpers {
public:
    static constexpr size_t kMaximumHelpers = 64;

    ~LookupHelpers()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_ready.notify_all();
        m_threads.clear();  // joins
    }

    // With every helper busy and no room for another, the task waits in
    // line; the caller must not depend on it starting soon.
    void Submit(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_tasks.push_back(std::move(task));
        if (m_idle < m_tasks.size() && m_threads.size() < kMaximumHelpers) {
            try {
                m_threads.emplace_back([this] { Run(); });
                ++m_idle;
            } catch (const std::system_error&) {
                // No thread to be had: the waiting ones will take the task.
            }
        }
        m_ready.notify_one();
    }

private:
    void Run() noexcept
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (true) {
            m_ready.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return;  // stopping
            }
            --m_idle;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // The tasks keep their own outcome; a helper never dies of one.
            }
            lock.lock();
            ++m_idle;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    size_t m_idle = 0;
    bool m_stop = false;
    // Last: joined before the members above go.
    std::vector<std::jthread> m_threads;
};

LookupHelpers& Helpers()
{
    static LookupHelpers helpers;
    return helpers;
}

}  // namespace

// One block-list question and its answer.
struct RBLFilter::Lookup {
    enum class Outcome { kNotAsked, kNotListed, kListed, kRefused, kFailed };

    Lookup(std::string zoneName, std::string askedName) : zone(std::move(zoneName)), name(std::move(askedName)) {}

    std::string zone;
    std::string name;  // reversed address or host name, without the zone
    Outcome outcome = Outcome::kNotAsked;
    uint32_t answer = 0;
    std::string refusal;         // an RBLSocketException's text
    std::exception_ptr failure;  // anything else, raised again in row order
};

RBLFilter::RBLFilter()
{
    updateEnvironment();
}

void RBLFilter::updateEnvironment()
{
    // -1 before the first read, so a new filter always reads its settings.
    if (m_settingsVersion == Config::GetVersion()) {
        return;
    }
    m_settingsVersion = Config::GetVersion();
    m_enabled = Config::Flag(setting::kUseRbls);
    Cache().enabled = Config::Flag(setting::kRblUseCache);
    m_maximumCacheSize = Config::Int(setting::kRblMaxCacheSize);
    Cache().addresses.SetLimits(m_maximumCacheSize, kCacheBatch);
    Cache().maximum = m_maximumCacheSize;
}

bool RBLFilter::FindInCache(const Pointer<Email>& mail)
{
    ProcessCache& cache = Cache();
    const uint32_t address = mail->GetSourceIp();
    if (!cache.enabled || cache.addresses.Find(address) == 0) {
        return false;
    }
    {
        // A client taken off its list is asked again after the lifetime; a
        // zone switched off or removed since lists no one.
        std::lock_guard<std::mutex> lock(cache.timesLock);
        const auto listed = cache.listedAt.find(address);
        if (listed == cache.listedAt.end() || fwk::Clock::Get().Steady() - listed->second.at >= kCacheLifetime ||
            RblListingTable::IPZoneActiveSince(listed->second.zone) != listed->second.zoneActiveSince) {
            if (listed != cache.listedAt.end()) {
                cache.listedAt.erase(listed);
            }
            fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) RBL IP(%s) cache entry expired...", mail->GetEmailId(),
                             IPToString(address).c_str());
            return false;
        }
    }
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Known as SPAM in RBL(Cache)...", mail->GetEmailId());
    mail->SetKnownSpam(true);
    mail->SetQuarantinedBy(kQuarantinedByRbl);
    return true;
}

void RBLFilter::AddToCache(const Pointer<Email>& mail, const std::string& zone)
{
    ProcessCache& cache = Cache();
    const std::optional<uint64_t> activeSince = RblListingTable::IPZoneActiveSince(zone);
    if (!cache.enabled || !activeSince) {
        return;
    }
    const uint32_t address = mail->GetSourceIp();
    {
        // The listing goes in first: an address found in the map has one.
        std::lock_guard<std::mutex> lock(cache.timesLock);
        cache.listedAt[address] = Listing{fwk::Clock::Get().Steady(), zone, *activeSince};
        SweepTimes();
    }
    const int id = cache.addresses.Add(address);
    fwk::Logger::Log(fwk::kLogDebug, "added (%d) RBL IP(%s) to cache...", id, IPToString(address).c_str());
    if (id >= kCacheIdLimit) {
        cache.addresses.Clear();
    }
}

void RBLFilter::SweepTimes()
{
    ProcessCache& cache = Cache();
    const size_t limit = 2 * static_cast<size_t>(std::max(cache.maximum.load(), kCacheBatch));
    if (cache.listedAt.size() <= limit) {
        return;
    }
    const auto now = fwk::Clock::Get().Steady();
    std::erase_if(cache.listedAt, [&](const auto& entry) {
        return now - entry.second.at >= kCacheLifetime || cache.addresses.Find(entry.first) == 0;
    });
}

void RBLFilter::ClearCache()
{
    ProcessCache& cache = Cache();
    cache.addresses.Clear();
    std::lock_guard<std::mutex> lock(cache.timesLock);
    cache.listedAt.clear();
}

std::vector<std::string> RBLFilter::SplitHost(const std::string& host)
{
    std::vector<std::string> names;
    const size_t lastDot = host.rfind('.');
    if (lastDot == std::string::npos) {
        return names;
    }
    // A name starts at the host's start or after a dot, and ends at the
    // host's end: only those starting this late are short enough.
    const size_t earliest = host.size() > LinkHost::kMaximumNameLength ? host.size() - LinkHost::kMaximumNameLength : 0;
    if (earliest == 0) {
        names.push_back(host);
    }
    for (size_t dot = host.find('.', earliest == 0 ? 0 : earliest - 1); dot < lastDot; dot = host.find('.', dot + 1)) {
        names.push_back(host.substr(dot + 1));
    }
    return names;
}

void RBLFilter::Filter(std::string& listName, const Pointer<Email>& mail)
{
    listName.clear();
    std::string zone;  // the zone being asked, for the error texts
    try {
        if (!mail->IsCheckRequested() || mail->IsKnownSpam()) {
            return;
        }
        updateEnvironment();
        if (!m_enabled) {
            return;
        }
        const int id = mail->GetEmailId();
        const std::string address = IPToString(mail->GetSourceIp());
        if (!IsPublicIP(mail->GetSourceIp())) {
            fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Not routable[%s]...", id, address.c_str());
            return;
        }
        listName = FilterIP(id, mail, address, zone);
        if (listName.empty()) {
            listName = FilterURI(id, mail, zone);
        }
    } catch (const RBLSocketException& e) {
        listName.clear();
        fwk::Logger::Log(fwk::kLogWarning, kErrorFormat, zone.c_str(), e.what());
        mail->SetErrorText(e.what());
    } catch (const std::exception& e) {
        listName.clear();
        fwk::Logger::Log(fwk::kLogError, kErrorFormat, zone.c_str(), e.what());
        mail->SetErrorText(e.what());
    } catch (...) {
        listName.clear();
        const std::string text = "RBLFilter::Filter - failed unknown error - (RBL " + zone + ")";
        fwk::Logger::Log(fwk::kLogError, "%s", text.c_str());
        mail->SetErrorText(text);
    }
}

std::string RBLFilter::FilterIP(int id, const Pointer<Email>& mail, const std::string& address, std::string& zone)
{
    const std::string reversed = ReverseIP(mail->GetSourceIp());
    std::vector<Lookup> lookups;
    for (const auto& [row, listZone] : RblListingTable().GetIPLists()) {
        lookups.emplace_back(listZone, reversed);
    }
    RunLookups(lookups);
    for (const Lookup& lookup : lookups) {
        zone = lookup.zone;
        switch (lookup.outcome) {
        case Lookup::Outcome::kListed:
            // Above Debug on purpose: a list that starts listing every
            // client must be easy to spot in the log.
            fwk::Logger::Log(fwk::kLogInfo, "Email ID(%d) Known as SPAM in RBL(%s) IP[%s] Response(%s)...", id,
                             zone.c_str(), address.c_str(), IPToString(lookup.answer).c_str());
            mail->SetKnownSpam(true);
            mail->SetQuarantinedBy(kQuarantinedByRbl);
            AddToCache(mail, zone);
            return zone;
        case Lookup::Outcome::kRefused:
            fwk::Logger::Log(fwk::kLogError, kErrorFormat, zone.c_str(), lookup.refusal.c_str());
            break;
        case Lookup::Outcome::kFailed:
            std::rethrow_exception(lookup.failure);
        case Lookup::Outcome::kNotAsked:
            fwk::Logger::Log(fwk::kLogWarning, "Email ID(%d) RBL(%s) IP[%s] not asked, the DNS wait limit was reached",
                             id, zone.c_str(), address.c_str());
            break;
        case Lookup::Outcome::kNotListed:
            fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Not found in RBL(%s) IP[%s]...", id, zone.c_str(),
                             address.c_str());
            break;
        }
    }
    return {};
}

std::string RBLFilter::FilterURI(int id, const Pointer<Email>& mail, std::string& zone)
{
    const auto lists = RblListingTable().GetURILists();
    if (lists.empty()) {
        return {};
    }
    // The links a reader follows: those of the text parts as read, with
    // their transfer encodings, charsets and character references decoded.
    const std::vector<std::string> names =
        SplitHost(LinkHost::Longest(FilterText::Normalise(FilterText::ShownBody(mail->GetRaw()))));
    std::vector<Lookup> lookups;
    for (const auto& [row, listZone] : lists) {
        // The shortest names, those that fit in a name under the zone, in
        // the list's order (longest first).
        size_t first = names.size();
        while (first > 0 && names.size() - first < kMaximumHostNames &&
               names[first - 1].size() + 1 + listZone.size() <= LinkHost::kMaximumNameLength) {
            --first;
        }
        for (size_t index = first; index < names.size(); ++index) {
            lookups.emplace_back(listZone, names[index]);
        }
    }
    RunLookups(lookups);
    // Row order, each zone's names longest first; a refusal costs the rest
    // of that zone's names.
    std::string refusedZone;
    for (const Lookup& lookup : lookups) {
        zone = lookup.zone;
        if (zone == refusedZone) {
            continue;
        }
        switch (lookup.outcome) {
        case Lookup::Outcome::kListed:
            fwk::Logger::Log(fwk::kLogInfo, "Email ID(%d) Known as SPAM in RBL(%s) URL[%s] Response(%s)...", id,
                             zone.c_str(), lookup.name.c_str(), IPToString(lookup.answer).c_str());
            mail->SetKnownSpam(true);
            mail->SetQuarantinedBy(kQuarantinedByRbl);
            return zone;
        case Lookup::Outcome::kRefused:
            fwk::Logger::Log(fwk::kLogWarning, kErrorFormat, zone.c_str(), lookup.refusal.c_str());
            refusedZone = zone;
            break;
        case Lookup::Outcome::kFailed:
            std::rethrow_exception(lookup.failure);
        case Lookup::Outcome::kNotAsked:
            fwk::Logger::Log(fwk::kLogWarning, "Email ID(%d) RBL(%s) URL[%s] not asked, the DNS wait limit was reached",
                             id, zone.c_str(), lookup.name.c_str());
            break;
        case Lookup::Outcome::kNotListed:
            fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Not found in RBL(%s) URL[%s] Response(%s)...", id,
                             zone.c_str(), lookup.name.c_str(), IPToString(lookup.answer).c_str());
            break;
        }
    }
    return {};
}

// The questions of one call, shared with the helpers that answer them: a
// helper may take its task only after the caller has gone on.
struct RBLFilter::LookupBatch {
    LookupBatch(std::vector<Lookup> batchLookups, std::chrono::steady_clock::time_point lastStart)
        : lookups(std::move(batchLookups)), count(lookups.size()), deadline(lastStart)
    {
    }

    // Takes questions until none is left. Only next and count are touched
    // once every question is taken.
    void Work() noexcept
    {
        for (size_t index = next++; index < count; index = next++) {
            Ask(lookups[index]);
            std::lock_guard<std::mutex> guard(lock);
            if (++completed == count) {
                done.notify_all();
            }
        }
    }

    void Ask(Lookup& lookup) const noexcept
    {
        if (std::chrono::steady_clock::now() >= deadline) {
            return;  // stays not asked
        }
        try {
            const bool listed = RBLLookup(lookup.name, lookup.zone, lookup.answer);
            lookup.outcome = listed ? Lookup::Outcome::kListed : Lookup::Outcome::kNotListed;
        } catch (const RBLSocketException& e) {
            lookup.outcome = Lookup::Outcome::kRefused;
            lookup.refusal = e.what();
        } catch (...) {
            lookup.outcome = Lookup::Outcome::kFailed;
            lookup.failure = std::current_exception();
        }
    }

    void WaitAll()
    {
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [this] { return completed == count; });
    }

    std::vector<Lookup> lookups;
    const size_t count;
    const std::chrono::steady_clock::time_point deadline;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable done;
    size_t completed = 0;
};

void RBLFilter::RunLookups(std::vector<Lookup>& lookups)
{
    if (lookups.empty()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BlockListWaitMs());
    const auto batch = std::make_shared<LookupBatch>(std::move(lookups), deadline);
    const size_t helpers = std::min<size_t>(batch->count, kMaximumParallelLookups) - 1;
    for (size_t count = 0; count < helpers; ++count) {
        Helpers().Submit([batch] { batch->Work(); });
    }
    batch->Work();  // this thread asks too, so the questions never wait for a helper alone
    batch->WaitAll();
    lookups = std::move(batch->lookups);
}
