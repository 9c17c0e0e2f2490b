#include "mail/Digest.h"

#include <array>
#include <gtest/gtest.h>

namespace {

using Md5 = std::array<uint8_t, Digest::kDigestSize>;

Md5 DigestOf(uint8_t seed)
{
    Md5 digest{};
    digest.fill(seed);
    digest[15] = static_cast<uint8_t>(seed ^ 0x5A);
    return digest;
}

TEST(DigestTest, FindAddReplaceAndRemove)
{
    Digest cache;
    EXPECT_EQ(cache.Find(1, DigestOf(1)), Digest::kNotFound);
    EXPECT_EQ(cache.GetOldestId(), 0u);

    cache.Add(7, 1, DigestOf(1));
    cache.Add(7, 1, DigestOf(2));  // the id's earlier digest is replaced
    EXPECT_EQ(cache.Find(1, DigestOf(1)), Digest::kNotFound);
    EXPECT_EQ(cache.Find(1, DigestOf(2)), 7);
    EXPECT_EQ(cache.Find(2, DigestOf(2)), Digest::kNotFound);  // the tag is part of the key
    EXPECT_EQ(cache.GetCount(), 1u);

    // The same digest under two ids: the first added is found until removed.
    cache.Add(9, 1, DigestOf(3));
    cache.Add(4, 1, DigestOf(3));
    EXPECT_EQ(cache.Find(1, DigestOf(3)), 9);
    cache.Remove(9);
    EXPECT_EQ(cache.Find(1, DigestOf(3)), 4);
    cache.Remove(9);
    EXPECT_EQ(cache.GetCount(), 2u);

    cache.Add(5, 1, DigestOf(5));
    cache.Add(3, 1, DigestOf(6));
    cache.Add(12, 1, DigestOf(7));
    EXPECT_EQ(cache.GetOldestId(), 3u);

    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(cache.GetOldestId(), 0u);
    cache.Remove(3);
    cache.Add(3, 1, DigestOf(6));
    EXPECT_EQ(cache.Find(1, DigestOf(6)), 3);
    EXPECT_EQ(cache.GetCount(), 1u);
}

}  // namespace
