/*
 * Keeps signatures in two linked maps under one lock. m_bySum holds them ordered by sum of
 * squares, and m_byId leads from an id to the place of its entry there, so a removal needs no
 * scan. Adding, removing and clearing change both maps within one write lock. A search works out
 * its window of sums first, then walks that part of m_bySum under the read lock.
 */
#include "mail/SignatureCache.h"

#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"

#include <algorithm>
#include <cmath>

namespace {

// Below this sum of squares a signature holds too little text to compare.
constexpr uint32_t kMinimumSum = 100;
constexpr uint32_t kRadiusDivisor = 6;
constexpr uint32_t kMaximumRadius = 32;

}  // namespace

SignatureCache::~SignatureCache()
{
    Clear();
}

uint32_t SignatureCache::SumOfSquares(Signature signature)
{
    uint32_t sum = 0;
    for (const uint8_t byte : signature) {
        sum += static_cast<uint32_t>(byte) * byte;
    }
    return sum;
}

bool SignatureCache::Add(uint32_t id, Signature signature)
{
    const uint32_t sum = SumOfSquares(signature);
    MutexWrite lock(m_lock);
    // Calls the locked variant because this method already holds m_lock. The old entry has to go
    // first: emplace on m_byId would keep an existing key and leave it pointing at the old place.
    RemoveLocked(id);
    Entry entry{{}, id};
    std::copy(signature.begin(), signature.end(), entry.signature.begin());
    // Equal sums go after the ones already there: the scan meets them in
    // the order they were added.
    const auto placed = m_bySum.emplace(sum, entry);
    // The iterator can be stored because a multimap keeps its iterators valid until their own
    // element is erased.
    m_byId.emplace(id, placed);
    return false;
}

bool SignatureCache::Remove(uint32_t id)
{
    MutexWrite lock(m_lock);
    return RemoveLocked(id);
}

bool SignatureCache::RemoveLocked(uint32_t id)
{
    const auto found = m_byId.find(id);
    if (found == m_byId.end()) {
        return false;
    }
    m_bySum.erase(found->second);
    m_byId.erase(found);
    return true;
}

void SignatureCache::Clear()
{
    MutexWrite lock(m_lock);
    m_byId.clear();
    m_bySum.clear();
}

int32_t SignatureCache::FindNear(Signature signature, uint32_t excludedId) const
{
    const uint32_t sum = SumOfSquares(signature);
    if (sum < kMinimumSum) {
        return kNotFound;
    }
    // A sum of 10000 gives root 100, radius 16 and limit 256, so sums from 7056 (84 squared) to
    // 13456 (116 squared) are scanned. At the smallest accepted sum, 100, the radius is 1 and only
    // an identical signature matches.
    const auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(sum)));
    const int64_t radius = std::min<int64_t>(root / kRadiusDivisor, kMaximumRadius);
    const auto limit = static_cast<uint32_t>(radius * radius);
    // Stored vectors whose length differs from this one's by radius or more
    // cannot lie within the radius.
    const int64_t low = sum + radius * radius - 2 * root * radius;
    const int64_t high = sum + radius * radius + 2 * root * radius;

    MutexRead lock(m_lock);
    const auto end = m_bySum.upper_bound(static_cast<uint32_t>(high));
    for (auto it = m_bySum.lower_bound(static_cast<uint32_t>(std::max<int64_t>(low, 0))); it != end; ++it) {
        const Entry& entry = it->second;
        if (entry.id == excludedId) {
            continue;
        }
        if (Distance(signature, entry.signature, limit) < limit) {
            // The first match in order of sums is returned, which need not be the nearest one.
            return static_cast<int32_t>(entry.id);
        }
    }
    return kNotFound;
}

uint32_t SignatureCache::Distance(Signature a, Signature b, uint32_t limit)
{
    uint32_t total = 0;
    for (size_t i = 0; i < kSignatureSize; ++i) {
        const int difference = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        total += static_cast<uint32_t>(difference * difference);
        if (total > limit) {
            return limit;
        }
    }
    return total;
}
