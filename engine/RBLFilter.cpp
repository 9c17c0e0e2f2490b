#include "engine/RBLFilter.h"

#include "database/RblListingTable.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/net/DNSSocket.h"
#include "framework/net/IPAddress.h"
#include "framework/net/RBLSocketException.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace {

constexpr const char* kErrorFormat = "RBLFilter::Filter::RBLSocketException - (RBL %s) - %s";

struct ProcessCache {
    CacheMap<unsigned int> addresses{RBLFilter::kCacheMaximum, RBLFilter::kCacheBatch};
    std::atomic<bool> enabled{true};
};

ProcessCache& Cache()
{
    static ProcessCache cache;
    return cache;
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
    m_enabled = Config::GetInt("use_rbls", 1) == 1;
    Cache().enabled = Config::GetInt("rbl_use_cache", 1) == 1;
    m_maximumCacheSize = Config::GetInt("rbl_max_cache_size", 20000);
    Cache().addresses.SetLimits(m_maximumCacheSize, kCacheBatch);
}

bool RBLFilter::FindInCache(const Pointer<Email>& mail)
{
    ProcessCache& cache = Cache();
    if (!cache.enabled || cache.addresses.Find(mail->GetSourceIp()) == 0) {
        return false;
    }
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Known as SPAM in RBL(Cache)...", mail->GetEmailId());
    mail->SetKnownSpam(true);
    mail->SetQuarantinedBy(kQuarantinedByRbl);
    return true;
}

void RBLFilter::AddToCache(const Pointer<Email>& mail)
{
    ProcessCache& cache = Cache();
    if (!cache.enabled) {
        return;
    }
    const int id = cache.addresses.Add(mail->GetSourceIp());
    fwk::Logger::Log(fwk::kLogDebug, "added (%d) RBL IP(%s) to cache...", id, IPToString(mail->GetSourceIp()).c_str());
    if (id >= kCacheIdLimit) {
        cache.addresses.Clear();
    }
}

void RBLFilter::ClearCache()
{
    Cache().addresses.Clear();
}

std::vector<std::string> RBLFilter::SplitHost(const std::string& host)
{
    std::vector<std::string> names;
    std::string current = host;
    for (size_t dot = current.find('.'); dot != std::string::npos; dot = current.find('.')) {
        names.push_back(current);
        current.erase(0, dot + 1);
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
        const std::string host = mail->GetLongestUrlHost();
        if (!IsPublicIP(mail->GetSourceIp())) {
            fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Not routable[%s]...", id, address.c_str());
            return;
        }
        listName = FilterIP(id, mail, address, zone);
        if (listName.empty() && !host.empty()) {
            listName = FilterURI(id, mail, host, zone);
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
            AddToCache(mail);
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

std::string RBLFilter::FilterURI(int id, const Pointer<Email>& mail, const std::string& host, std::string& zone)
{
    const std::vector<std::string> names = SplitHost(host);
    if (names.empty()) {
        return {};
    }
    std::vector<Lookup> lookups;
    for (const auto& [row, listZone] : RblListingTable().GetURILists()) {
        for (const std::string& name : names) {
            lookups.emplace_back(listZone, name);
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

void RBLFilter::RunLookups(std::vector<Lookup>& lookups)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DNSSocket::kQueryTimeoutMs);
    std::atomic<size_t> next{0};
    const auto work = [&]() noexcept {
        for (size_t index = next++; index < lookups.size(); index = next++) {
            Lookup& lookup = lookups[index];
            if (std::chrono::steady_clock::now() >= deadline) {
                continue;  // stays not asked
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
    };
    const size_t helpers = std::min<size_t>(lookups.size(), kMaximumParallelLookups) - (lookups.empty() ? 0 : 1);
    std::vector<std::jthread> threads;
    for (size_t count = 0; count < helpers; ++count) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads: the ones there and this one share the work
        }
    }
    work();
}
