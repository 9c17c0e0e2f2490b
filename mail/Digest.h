#pragma once
// Exact index of mail fingerprints: (tag, 16-byte MD5 digest) -> cache id.
// The caller hands out the ids and keeps this cache in step with its
// SignatureCache. Safe for concurrent use: every operation holds the
// object's lock for its whole run.

#include "framework/MutexReadWriteInstance.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>

class Digest {
public:
    static constexpr size_t kDigestSize = 16;
    static constexpr int32_t kNotFound = -1;

    Digest() = default;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    virtual ~Digest();

    // Replaces any entry the id had.
    void Add(uint32_t id, int32_t tag, std::span<const uint8_t, kDigestSize> digest);
    // The id added first with that tag and digest, or kNotFound.
    [[nodiscard]] int32_t Find(int32_t tag, std::span<const uint8_t, kDigestSize> digest) const;
    void Remove(uint32_t id);
    // The smallest id present; 0 when the cache is empty.
    [[nodiscard]] uint32_t GetOldestId() const;
    [[nodiscard]] uint32_t GetCount() const;
    void Clear();

private:
    using Key = std::pair<int32_t, std::array<uint8_t, kDigestSize>>;
    using Entries = std::multimap<Key, uint32_t>;

    static Key MakeKey(int32_t tag, std::span<const uint8_t, kDigestSize> digest);
    void RemoveLocked(uint32_t id);

    mutable MutexReadWriteInstance m_lock;
    Entries m_entries;
    std::map<uint32_t, Entries::iterator> m_byId;
};
