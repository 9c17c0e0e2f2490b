#include "database/QuarantineCache.h"

#include "framework/Logger.h"
#include "framework/Mutex.h"

#include <limits>

namespace {

// Cache ids start at 1, so this id is never handed out.
constexpr uint32_t kNoExcludedId = std::numeric_limits<uint32_t>::max();

}  // namespace

QuarantineCache::QuarantineCache(int wrapId) : m_wrapId(wrapId) {}

QuarantineCache& QuarantineCache::Instance()
{
    static QuarantineCache cache;
    return cache;
}

bool QuarantineCache::Contains(const DigestBytes& digest, const SignatureBytes& signature) const
{
    if (m_digests.Find(kDigestTag, digest) != Digest::kNotFound) {
        return true;
    }
    return m_signatures.FindNear(signature, kNoExcludedId) != SignatureCache::kNotFound;
}

int QuarantineCache::Add(const DigestBytes& digest, const SignatureBytes& signature)
{
    const int id = m_lastId.Increment();
    m_digests.Add(static_cast<uint32_t>(id), kDigestTag, digest);
    m_signatures.Add(static_cast<uint32_t>(id), signature);
    return id;
}

void QuarantineCache::Maintain(int limit)
{
    Mutex maintenance(m_maintenance);
    const uint32_t bound = limit > 0 ? static_cast<uint32_t>(limit) : 0;
    while (m_digests.GetCount() > bound) {
        fwk::Logger::Log(fwk::kLogDebug, "QuarantinedTable Max cache size reached free some space up...");
        for (int i = 0; i < kTrimBatch; ++i) {
            const uint32_t oldest = m_digests.GetOldestId();
            m_digests.Remove(oldest);
            m_signatures.Remove(oldest);
        }
    }
    if (m_lastId.Get() >= m_wrapId) {
        m_lastId.Set(0);
        ClearEntries();
    }
}

void QuarantineCache::Clear()
{
    m_lastId.Set(0);
    ClearEntries();
}

void QuarantineCache::ClearEntries()
{
    m_digests.Clear();
    m_signatures.Clear();
}
