#include "database/QuarantineCache.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace {

using DigestBytes = QuarantineCache::DigestBytes;
using SignatureBytes = QuarantineCache::SignatureBytes;

DigestBytes DigestOf(uint32_t n)
{
    DigestBytes digest{};
    for (size_t i = 0; i < 4; ++i) {
        digest[i] = static_cast<uint8_t>(n >> (8 * i));
    }
    digest[15] = 0xAA;
    return digest;
}

// Too faint to match any other signature.
const SignatureBytes kFaint{};

SignatureBytes Strong(uint8_t first)
{
    SignatureBytes signature{};
    signature[0] = first;
    signature[1] = 40;
    return signature;
}

}  // namespace

TEST(QuarantineCacheTest, KnowsExactDigestsAndNearSignatures)
{
    QuarantineCache cache;
    EXPECT_FALSE(cache.Contains(DigestOf(1), Strong(60)));
    EXPECT_EQ(cache.Add(DigestOf(1), Strong(60)), 1);
    EXPECT_EQ(cache.Add(DigestOf(2), kFaint), 2);

    EXPECT_TRUE(cache.Contains(DigestOf(1), kFaint)) << "the same MD5";
    EXPECT_TRUE(cache.Contains(DigestOf(2), kFaint));
    EXPECT_TRUE(cache.Contains(DigestOf(3), Strong(61))) << "a signature one step away";
    EXPECT_FALSE(cache.Contains(DigestOf(3), Strong(120))) << "a signature far away";
    EXPECT_FALSE(cache.Contains(DigestOf(3), kFaint));
}

TEST(QuarantineCacheTest, OneEntryPastTheLimitDropsTheHundredOldest)
{
    QuarantineCache cache;
    constexpr int kLimit = QuarantineCache::kDefaultLimit;
    for (int id = 1; id <= kLimit; ++id) {
        cache.Add(DigestOf(static_cast<uint32_t>(id)), kFaint);
        cache.Maintain(kLimit);
    }
    EXPECT_EQ(cache.GetCount(), 20000u);

    cache.Add(DigestOf(kLimit + 1), kFaint);
    cache.Maintain(kLimit);
    EXPECT_EQ(cache.GetCount(), 19901u);
    EXPECT_FALSE(cache.Contains(DigestOf(1), kFaint));
    EXPECT_FALSE(cache.Contains(DigestOf(100), kFaint));
    EXPECT_TRUE(cache.Contains(DigestOf(101), kFaint));
    EXPECT_TRUE(cache.Contains(DigestOf(kLimit + 1), kFaint));

    // The next entries fit again without trimming.
    cache.Add(DigestOf(kLimit + 2), kFaint);
    cache.Maintain(kLimit);
    EXPECT_EQ(cache.GetCount(), 19902u);
}

TEST(QuarantineCacheTest, TrimmingDropsSignaturesWithTheirDigests)
{
    QuarantineCache cache;
    cache.Add(DigestOf(1), Strong(60));
    for (uint32_t n = 2; n <= 101; ++n) {
        cache.Add(DigestOf(n), kFaint);
    }
    cache.Maintain(100);
    EXPECT_EQ(cache.GetCount(), 1u);
    EXPECT_FALSE(cache.Contains(DigestOf(500), Strong(61)));
}

TEST(QuarantineCacheTest, CounterWrapEmptiesTheCache)
{
    QuarantineCache cache(5);
    for (uint32_t n = 1; n <= 4; ++n) {
        cache.Add(DigestOf(n), kFaint);
        cache.Maintain(QuarantineCache::kDefaultLimit);
    }
    EXPECT_EQ(cache.GetCount(), 4u);
    EXPECT_EQ(cache.Add(DigestOf(5), kFaint), 5);
    cache.Maintain(QuarantineCache::kDefaultLimit);
    EXPECT_EQ(cache.GetCount(), 0u) << "the mail with the wrap id goes with all others";
    EXPECT_EQ(cache.GetLastId(), 0);
    EXPECT_FALSE(cache.Contains(DigestOf(5), kFaint));
    EXPECT_EQ(cache.Add(DigestOf(6), kFaint), 1);
}

TEST(QuarantineCacheTest, ClearStartsTheIdsAgain)
{
    QuarantineCache cache;
    cache.Add(DigestOf(1), Strong(60));
    cache.Add(DigestOf(2), kFaint);
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_FALSE(cache.Contains(DigestOf(1), Strong(60)));
    EXPECT_EQ(cache.Add(DigestOf(1), Strong(60)), 1);
}

TEST(QuarantineCacheTest, ConcurrentSessionsGetDistinctIdsAndStayWithinTheLimit)
{
    QuarantineCache cache;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    constexpr int kLimit = 1000;
    // Per thread: (cache id, digest number) of each entry.
    std::vector<std::vector<std::pair<int, uint32_t>>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cache, &ids, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const auto n = static_cast<uint32_t>(t * kPerThread + i + 1);
                ids[static_cast<size_t>(t)].emplace_back(cache.Add(DigestOf(n), kFaint), n);
                cache.Maintain(kLimit);
                (void)cache.Contains(DigestOf(n), kFaint);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<int> distinct;
    std::pair<int, uint32_t> newest{0, 0};
    for (const auto& list : ids) {
        for (const auto& entry : list) {
            distinct.insert(entry.first);
            newest = std::max(newest, entry);
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(*distinct.rbegin(), kThreads * kPerThread);
    EXPECT_LE(cache.GetCount(), static_cast<uint32_t>(kLimit));
    EXPECT_TRUE(cache.Contains(DigestOf(newest.second), kFaint)) << "trimming keeps the newest entries";
}
