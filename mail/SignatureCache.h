#pragma once
// Near index of mail signatures (64 bucket bytes): finds a stored signature
// whose squared distance to a new one is below a bound that grows with the
// signature's length. Entries are ordered by their sum of squares, so a
// look-up scans only the window of sums that can hold a match. The caller
// hands out the ids and keeps this cache in step with its Digest. Safe for
// concurrent use: every operation on the maps holds the object's lock.

#include "framework/MutexReadWriteInstance.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>

class SignatureCache {
public:
    static constexpr size_t kSignatureSize = 64;
    static constexpr int32_t kNotFound = -1;
    using Signature = std::span<const uint8_t, kSignatureSize>;

    SignatureCache() = default;
    SignatureCache(const SignatureCache&) = delete;
    SignatureCache& operator=(const SignatureCache&) = delete;
    ~SignatureCache();

    // Replaces any entry the id had. Always false.
    bool Add(uint32_t id, Signature signature);
    // True when the id had an entry.
    bool Remove(uint32_t id);
    void Clear();
    // The id of a stored signature close to this one, other than excludedId,
    // or kNotFound. A nearly empty signature (sum of squares below 100)
    // matches nothing.
    [[nodiscard]] int32_t FindNear(Signature signature, uint32_t excludedId) const;
    // The squared distance, or limit as soon as the running total passes it.
    [[nodiscard]] static uint32_t Distance(Signature a, Signature b, uint32_t limit);

private:
    struct Entry {
        std::array<uint8_t, kSignatureSize> signature;
        uint32_t id;
    };
    using BySum = std::multimap<uint32_t, Entry>;

    static uint32_t SumOfSquares(Signature signature);
    bool RemoveLocked(uint32_t id);

    mutable MutexReadWriteInstance m_lock;
    BySum m_bySum;
    std::map<uint32_t, BySum::iterator> m_byId;
};
