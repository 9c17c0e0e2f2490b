#pragma once
// Remembers the fingerprints of the mails stored in the quarantine, so a
// like mail (the same MD5, or a signature near a known one) is not stored
// again. Each entry gets the next cache id; past the entry limit the oldest
// 100 go at a time, and when the id counter reaches its wrap value the
// cache starts empty again. Never written to the database.
//
// Thread safety: safe for concurrent use. The digest and signature indexes
// guard themselves, the id counter has its own lock, and trimming and the
// wrap run under one maintenance mutex, so only one thread trims at a time;
// inside it the locks are taken one at a time, never two at once. Two
// threads adding like mails at once may both miss in Contains.

#include "framework/Counter.h"
#include "framework/MutexInstance.h"
#include "mail/Digest.h"
#include "mail/SignatureCache.h"

#include <array>
#include <atomic>
#include <cstdint>

class QuarantineCache {
public:
    static constexpr int32_t kDigestTag = 1;
    static constexpr int kDefaultLimit = 20000;
    static constexpr int kWrapId = 134217727;  // 2^27 - 1
    static constexpr int kTrimBatch = 100;

    using DigestBytes = std::array<uint8_t, Digest::kDigestSize>;
    using SignatureBytes = std::array<uint8_t, SignatureCache::kSignatureSize>;

    explicit QuarantineCache(int wrapId = kWrapId);
    QuarantineCache(const QuarantineCache&) = delete;
    QuarantineCache& operator=(const QuarantineCache&) = delete;

    // The one cache of the process, shared by every QuarantinedTable.
    static QuarantineCache& Instance();

    // Off at start; start-up sets it once before any mail arrives.
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled; }

    // True when a stored mail has this digest, or a signature near this one.
    [[nodiscard]] bool Contains(const DigestBytes& digest, const SignatureBytes& signature) const;
    // Stores the fingerprint under the next id and answers that id.
    int Add(const DigestBytes& digest, const SignatureBytes& signature);
    // Run after each Add: drops the oldest entries, 100 at a time, while
    // more than limit are kept, and empties the cache once the id counter
    // has reached the wrap value.
    void Maintain(int limit);
    // Empties both indexes and sets the id counter back to 0.
    void Clear();

    [[nodiscard]] uint32_t GetCount() const { return m_digests.GetCount(); }
    [[nodiscard]] int GetLastId() const { return m_lastId.Get(); }

private:
    void ClearEntries();

    const int m_wrapId;
    std::atomic<bool> m_enabled{false};
    Digest m_digests;
    SignatureCache m_signatures;
    Counter<int> m_lastId;
    MutexInstance m_maintenance;
};
