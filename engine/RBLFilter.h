#pragma once
// Asks the DNS block lists (the active rows of the block-list table) about
// one mail: the client address, reversed, under each IP-type zone, then the
// longest host of the links in the mail's text parts as a reader shows them
// (LinkHost over the text the Body rules search) and its parent domains
// under each URI-type zone. The first zone in row order that lists the mail
// counts; the IP zones outrank the URI zones. A client address that an IP
// zone listed goes into a process-wide cache, so later mail from it is
// recognised without DNS, for kCacheLifetime after it was last listed: a
// client taken off its list is asked again after that. A cached listing
// belongs to its zone: it ends as the zone is switched off or removed.
//
// What one mail may ask is bounded whatever its links: one host, of at
// most the length of a DNS name, and of its names only the
// kMaximumHostNames shortest that fit in a name under the zone, so at most
// that many questions per URI zone.
//
// The questions of one kind are asked in parallel (at most
// kMaximumParallelLookups at once, by the calling thread and process-wide
// helper threads parked between mails) and their answers read in row order,
// so a mail waits about one DNS query time-out for the IP zones and one for
// the URI zones, however many zones there are. A question not yet started
// when its kind's time-out has passed is not asked (counted as not listed).
//
// One filter per mail context, used by its session thread; the cache and
// its switch are process-wide and safe for concurrent use.

#include "framework/CacheMap.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <chrono>
#include <string>
#include <vector>

class RBLFilter {
public:
    static constexpr int kQuarantinedByRbl = 2;
    static constexpr int kInitialMaximumCacheSize = 1000;
    static constexpr int kCacheMaximum = 30000;
    static constexpr int kCacheBatch = 100;
    // An id this high empties the cache, which starts its ids again.
    static constexpr int kCacheIdLimit = 134217727;
    static constexpr int kMaximumParallelLookups = 16;
    // The parent domains a list names sit at the end of a host: a host
    // made long with labels in front asks no more than a plain one.
    static constexpr size_t kMaximumHostNames = 10;
    static constexpr std::chrono::hours kCacheLifetime{1};

    RBLFilter();
    virtual ~RBLFilter() = default;

    // listName receives the zone that listed the mail, or "" (also for a
    // mail not to be checked, already known as spam, from a private
    // address, or with the filter off). A hit marks the mail known spam.
    virtual void Filter(std::string& listName, const Pointer<Email>& mail);

    // True, marking the mail known spam, when the cache is on and knows the
    // mail's client address, listed by a zone that has been active since.
    static bool FindInCache(const Pointer<Email>& mail);
    // Remembers that the active IP zone listed the mail's client address.
    static void AddToCache(const Pointer<Email>& mail, const std::string& zone);
    // The host and each parent domain that still holds a dot, longest
    // first; only those no longer than a DNS name, so a host of any length
    // gives a few short names.
    static std::vector<std::string> SplitHost(const std::string& host);
    // Empties the cache (tests and the settings pages).
    static void ClearCache();

    // Reads the settings again when the settings store has changed.
    void updateEnvironment();

private:
    struct Lookup;
    struct LookupBatch;

    std::string FilterIP(int id, const Pointer<Email>& mail, const std::string& address, std::string& zone);
    std::string FilterURI(int id, const Pointer<Email>& mail, std::string& zone);
    static void RunLookups(std::vector<Lookup>& lookups);
    // Under the cache's time lock: drops the times of addresses the map
    // no longer holds or that expired, once there are well more of them
    // than the map may hold.
    static void SweepTimes();

    int m_maximumCacheSize = kInitialMaximumCacheSize;
    bool m_enabled = false;
    int m_settingsVersion = -1;  // never read yet
};
