#include "engine/NativeQPVFilter.h"

#include "engine/NativeQPVException.h"
#include "framework/CacheMap.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/SettingsTable.h"
#include "framework/net/IPAddress.h"
#include "mail/Digest.h"
#include "mail/SignatureCache.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// The digest cache keeps every entry under this tag.
constexpr int32_t kDigestTag = 1;

struct CloudCaches {
    std::atomic<bool> useCache{true};
    std::atomic<bool> useIpCache{false};
    MutexReadWriteInstance counterLock;
    int counter = 0;
    std::mutex trimLock;
    SignatureCache signatures;
    Digest digests;
    CacheMap<unsigned int> ips{NativeQPVFilter::kIpCacheMaximum, NativeQPVFilter::kIpCacheBatch};
};

CloudCaches& Caches()
{
    static CloudCaches caches;
    return caches;
}

}  // namespace

NativeQPVFilter::NativeQPVFilter(NativeQPVSocket* socket) : m_socket(socket)
{
    ReadSettings();
}

void NativeQPVFilter::ReadSettings()
{
    const int version = Config::GetVersion();
    if (version == m_settingsVersion) {
        return;
    }
    m_uploadCount = Config::Int(setting::kQpvUploadcount);
    Caches().useCache = Config::Flag(setting::kQpvUseCache);
    m_maxCacheSize = Config::Int(setting::kQpvMaxCacheSize);
    Caches().useIpCache = Config::Flag(setting::kQpvUseIpCache);
    m_timed = Config::Flag(setting::kQpvUseTimed);
    m_timedOver = std::strtod(Config::Text(setting::kQpvTimedOver).c_str(), nullptr);
    m_settingsVersion = version;
}

// ---------------------------------------------------------------------------
// Per mail

void NativeQPVFilter::Filter(const Pointer<Email>& mail)
{
    ReadSettings();
    try {
        if (mail->IsCheckRequested()) {
            CheckMail(mail);
        }
        if (mail->IsUploadRequested() && !mail->IsKnownSpam()) {
            Upload(mail);
        }
    } catch (const NativeQPVSocketException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "NativeQPVFilter::Filter::NativeQPVSocketException - Connection closed %s",
                         e.what());
        // The next Connect opens a new connection and logs in again.
        m_socket->Destroy();
    } catch (const ProblemEmailException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "NativeQPVFilter::Filter::ProblemEmailException - %s", e.what());
        mail->SetErrorText(e.what());
    }
}

void NativeQPVFilter::CheckMail(const Pointer<Email>& mail)
{
    if (!m_timed && FindInCache(mail)) {
        mail->SetKnownSpam(true);
        mail->SetQuarantinedBy(kQuarantinedByCloud);
        return;
    }
    if (!m_socket->CheckContent(mail)) {
        return;
    }
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Known as SPAM in QPV...", mail->GetEmailId());
    LearnSpam(mail);
}

void NativeQPVFilter::LearnSpam(const Pointer<Email>& mail)
{
    mail->SetKnownSpam(true);
    mail->SetQuarantinedBy(kQuarantinedByCloud);
    AddToCache(mail);
    TrimCache();
    AddIPToCache(mail);
}

void NativeQPVFilter::Upload(const Pointer<Email>& mail)
{
    for (int sent = 0; sent < m_uploadCount; ++sent) {
        m_socket->UploadContent(mail);
    }
    fwk::Logger::Log(fwk::kLogDebug, "Successfully uploaded Email ID(%d) into QPV...", mail->GetEmailId());
}

// ---------------------------------------------------------------------------
// Caches

bool NativeQPVFilter::FindInCache(const Pointer<Email>& mail)
{
    CloudCaches& caches = Caches();
    if (!caches.useCache || !mail->HasFingerprint()) {
        return false;
    }
    const Email::DigestBytes digest = mail->GetDigestBytes();
    if (caches.digests.Find(kDigestTag, digest) == Digest::kNotFound) {
        const Email::SignatureBytes signature = mail->GetSignatureBytes();
        if (caches.signatures.FindNear(signature, 0) == SignatureCache::kNotFound) {
            return false;
        }
    }
    mail->SetQuarantinedBy(kQuarantinedByCloud);
    return true;
}

bool NativeQPVFilter::FindIPInCache(const Pointer<Email>& mail)
{
    CloudCaches& caches = Caches();
    if (!caches.useIpCache) {
        return false;
    }
    const int id = caches.ips.Find(mail->GetSourceIp());
    if (id == 0) {
        return false;
    }
    fwk::Logger::Log(fwk::kLogDebug, "found (%d) VL IP(%s) in cache...", id, IPToString(mail->GetSourceIp()).c_str());
    return true;
}

void NativeQPVFilter::AddToCache(const Pointer<Email>& mail)
{
    CloudCaches& caches = Caches();
    // A mail without a fingerprint would enter as all zero bytes.
    if (!caches.useCache || !mail->HasFingerprint()) {
        return;
    }
    int id = 0;
    {
        MutexWrite lock(caches.counterLock);
        id = ++caches.counter;
    }
    caches.digests.Add(static_cast<uint32_t>(id), kDigestTag, mail->GetDigestBytes());
    caches.signatures.Add(static_cast<uint32_t>(id), mail->GetSignatureBytes());
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) added to cache...", mail->GetEmailId());
}

void NativeQPVFilter::AddIPToCache(const Pointer<Email>& mail)
{
    CloudCaches& caches = Caches();
    if (!caches.useIpCache) {
        return;
    }
    const int id = caches.ips.Add(mail->GetSourceIp());
    fwk::Logger::Log(fwk::kLogDebug, "added Email ID(%d) (%d) VL IP(%s) to cache...", mail->GetEmailId(), id,
                     IPToString(mail->GetSourceIp()).c_str());
    if (id >= kMaxCacheId) {
        caches.ips.Clear();
    }
}

void NativeQPVFilter::TrimCache()
{
    CloudCaches& caches = Caches();
    if (!caches.useCache) {
        return;
    }
    std::lock_guard<std::mutex> trim(caches.trimLock);
    uint32_t count = caches.digests.GetCount();
    // An empty cache ends the loop whatever the maximum says.
    while (count > 0 && static_cast<long long>(count) > m_maxCacheSize) {
        // Removals from an empty cache would change nothing.
        for (int removed = 0; removed < kTrimBatch && caches.digests.GetCount() > 0; ++removed) {
            const uint32_t oldest = caches.digests.GetOldestId();
            caches.digests.Remove(oldest);
            caches.signatures.Remove(oldest);
            fwk::Logger::Log(fwk::kLogDebug, "Email ID(%u) removed from cache...", oldest);
        }
        count = caches.digests.GetCount();
    }
    MutexWrite lock(caches.counterLock);
    if (caches.counter >= kMaxCacheId) {
        caches.counter = 0;
        caches.digests.Clear();
        caches.signatures.Clear();
    }
}

void NativeQPVFilter::ClearCache()
{
    CloudCaches& caches = Caches();
    if (!caches.useCache) {
        return;
    }
    {
        MutexWrite lock(caches.counterLock);
        caches.counter = 0;
    }
    caches.digests.Clear();
    caches.signatures.Clear();
}

void NativeQPVFilter::ClearIPCache()
{
    CloudCaches& caches = Caches();
    if (caches.useIpCache) {
        caches.ips.Clear();
    }
}

uint32_t NativeQPVFilter::GetCacheCount()
{
    return Caches().digests.GetCount();
}

int NativeQPVFilter::GetCacheCounter()
{
    CloudCaches& caches = Caches();
    MutexRead lock(caches.counterLock);
    return caches.counter;
}

void NativeQPVFilter::SetCacheCounter(int value)
{
    CloudCaches& caches = Caches();
    MutexWrite lock(caches.counterLock);
    caches.counter = value;
}
