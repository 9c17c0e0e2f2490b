#include "mail/SignatureCache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using Signature = std::array<uint8_t, SignatureCache::kSignatureSize>;

// A signature whose squared bytes add up to sum, largest bytes first.
Signature WithSum(uint32_t sum)
{
    Signature signature{};
    size_t i = 0;
    while (sum > 0) {
        auto byte = static_cast<uint32_t>(std::sqrt(static_cast<double>(std::min<uint32_t>(sum, 65025))));
        signature[i++] = static_cast<uint8_t>(byte);
        sum -= byte * byte;
    }
    return signature;
}

TEST(SignatureCacheTest, DistanceStopsEarly)
{
    Signature a{};
    Signature b{};
    b[10] = 4;
    EXPECT_EQ(SignatureCache::Distance(a, b, 10), 10u);
    EXPECT_EQ(SignatureCache::Distance(a, b, 20), 16u);
    EXPECT_EQ(SignatureCache::Distance(b, a, 16), 16u);  // equal to the limit is not past it
    b[63] = 255;
    EXPECT_EQ(SignatureCache::Distance(a, b, 100000), 16u + 65025u);
}

TEST(SignatureCacheTest, FindNearWindowAndThreshold)
{
    // Sum 3600: r = 60, d = 10, window 2500..4900, match below 100.
    Signature query{};
    query[0] = 60;
    SignatureCache cache;
    EXPECT_EQ(cache.FindNear(query, 0), SignatureCache::kNotFound);

    Signature at99 = query;  // 9*9 + 3*3 + 3*3 = 99
    at99[1] = 9;
    at99[2] = 3;
    at99[3] = 3;
    Signature at100 = query;  // 10*10
    at100[1] = 10;
    cache.Add(1, at100);
    EXPECT_EQ(cache.FindNear(query, 0), SignatureCache::kNotFound);
    cache.Add(2, at99);
    EXPECT_EQ(cache.FindNear(query, 0), 2);
    EXPECT_EQ(cache.FindNear(query, 2), SignatureCache::kNotFound);  // the excluded id
    EXPECT_TRUE(cache.Remove(2));
    EXPECT_FALSE(cache.Remove(2));
    EXPECT_EQ(cache.FindNear(query, 0), SignatureCache::kNotFound);

    // Equal signatures match unless excluded; the first added wins.
    cache.Add(8, query);
    cache.Add(6, query);
    EXPECT_EQ(cache.FindNear(query, 0), 8);
    EXPECT_EQ(cache.FindNear(query, 8), 6);
    // Re-adding an id moves it behind the others.
    cache.Add(8, query);
    EXPECT_EQ(cache.FindNear(query, 0), 6);
}

TEST(SignatureCacheTest, NearlyEmptySignaturesMatchNothing)
{
    SignatureCache cache;
    const Signature zero{};
    cache.Add(1, zero);
    EXPECT_EQ(cache.FindNear(zero, 0), SignatureCache::kNotFound);
    const Signature sum99 = WithSum(99);
    cache.Add(2, sum99);
    EXPECT_EQ(cache.FindNear(sum99, 0), SignatureCache::kNotFound);
    const Signature sum100 = WithSum(100);
    cache.Add(3, sum100);
    EXPECT_EQ(cache.FindNear(sum100, 0), 3);
}

TEST(SignatureCacheTest, LargestSignatureCapsTheRadius)
{
    // Every byte 255: r = 2040, d = 32 (340 capped), so a match lies below 1024.
    Signature full;
    full.fill(255);
    Signature near = full;
    near[0] = 255 - 31;  // 961
    Signature far = full;
    far[0] = 255 - 32;  // 1024
    SignatureCache cache;
    cache.Add(1, far);
    EXPECT_EQ(cache.FindNear(full, 0), SignatureCache::kNotFound);
    cache.Add(2, near);
    EXPECT_EQ(cache.FindNear(full, 0), 2);
    cache.Clear();
    EXPECT_EQ(cache.FindNear(full, 0), SignatureCache::kNotFound);
}

}  // namespace
