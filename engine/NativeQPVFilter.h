#pragma once
// The cloud filter: asks the cloud reputation service whether a mail is
// known spam and uploads the mails the pipeline marked for upload, over its
// worker's socket. Around it lie three process-wide verdict caches, so that
// the same mail (digest cache, exact MD5), a near-identical one (signature
// index) or further mail from the same sender address (cloud IP cache) is
// recognised without asking the service.
//
// Thread safety: an instance belongs to one cloud worker. The class-wide
// cache operations are safe from any thread: each cache and the id counter
// have their own lock, and one trim runs at a time. The digest cache and
// the signature index are not locked together, so a look-up may see an
// entry in one before the other: that only delays a hit.

#include "engine/IEmailFilter.h"
#include "engine/NativeQPVSocket.h"
#include "framework/SettingsTable.h"

#include <cstdint>

class NativeQPVFilter : public IEmailFilter {
public:
    static constexpr int kDefaultMaxCacheSize = setting::kQpvMaxCacheSize.DefaultInt();
    // Entries removed per trim pass.
    static constexpr int kTrimBatch = 500;
    // Ids at or past this value empty their cache and start again at 1.
    static constexpr int kMaxCacheId = 134217727;
    static constexpr int kIpCacheMaximum = 1000;
    static constexpr int kIpCacheBatch = 100;
    // Quarantined-by code of the cloud service.
    static constexpr int kQuarantinedByCloud = 1;

    // The socket is the worker's; not owned.
    explicit NativeQPVFilter(NativeQPVSocket* socket);
    ~NativeQPVFilter() override = default;

    void Filter(const Pointer<Email>& mail) override;
    void ReadSettings();

    // A hit by digest or near signature; sets the mail's quarantined-by.
    static bool FindInCache(const Pointer<Email>& mail);
    static bool FindIPInCache(const Pointer<Email>& mail);
    static void AddToCache(const Pointer<Email>& mail);
    static void AddIPToCache(const Pointer<Email>& mail);
    // Removes the oldest entries, a batch at a time, while the digest cache
    // holds more than this filter's maximum.
    void TrimCache();
    static void ClearCache();
    static void ClearIPCache();

    // Entries in the digest cache, and the last cache id handed out.
    static uint32_t GetCacheCount();
    static int GetCacheCounter();
    // For tests of the wrap rule: the next id handed out is value + 1.
    static void SetCacheCounter(int value);

private:
    void CheckMail(const Pointer<Email>& mail);
    void LearnSpam(const Pointer<Email>& mail);
    void Upload(const Pointer<Email>& mail);

    int m_settingsVersion = -1;
    NativeQPVSocket* m_socket;
    int m_uploadCount = 1;
    int m_maxCacheSize = kDefaultMaxCacheSize;
    bool m_timed = false;
    // `qpv_timed_over`: read with the settings, governs nothing yet.
    double m_timedOver = 1.0;
};
