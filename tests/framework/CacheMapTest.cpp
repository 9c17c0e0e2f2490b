/*
 * Tests a cache that numbers its values and can be searched by value, by substring and by
 * wildcard. Add gives each value a rising id, and when the maximum is exceeded the lowest ids are
 * removed in batches. The cache keeps one map by id and one by value, so most of the tests end by
 * comparing copies of the two.
 */
#include "framework/CacheMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using testing::ElementsAre;
using testing::Pair;

namespace {

constexpr int kSystemMaximum = 10000;
constexpr int kSystemBatch = 100;

using StringCache = CacheMap<std::string>;

// The two maps must always hold the same pairs.
template <class T>
void ExpectConsistent(const CacheMap<T>& cache)
{
    // The two copies are taken one after the other, so this may only be called while no other
    // thread changes the cache.
    const auto ids = cache.CopyIdMap();
    const auto values = cache.CopyValueMap();
    // With equal sizes, finding each id's value under the same id in the other map is enough to
    // show that neither holds an extra pair.
    ASSERT_EQ(ids.size(), values.size());
    for (const auto& [id, value] : ids) {
        const auto found = values.find(value);
        ASSERT_NE(found, values.end());
        EXPECT_EQ(found->second, id);
    }
}

}  // namespace

TEST(CacheMapTest, HandsOutIdsAndReplacesAnEqualValue)
{
    StringCache cache(kSystemMaximum, kSystemBatch);
    EXPECT_EQ(cache.Find("x"), 0);
    EXPECT_EQ(cache.Add("x"), 1);
    // Adding an equal value does not return the old id: the value gets a new one and the old id
    // disappears.
    EXPECT_EQ(cache.Add("x"), 2);
    EXPECT_EQ(cache.Find("x"), 2);
    EXPECT_THAT(cache.CopyIdMap(), ElementsAre(Pair(2, "x")));

    EXPECT_EQ(cache.Add("y", 50), 50);
    // An id given by the caller also moves the counter, so the next one follows 50 and not 2.
    EXPECT_EQ(cache.Add("z"), 51);
    EXPECT_EQ(cache.Find(std::string("y")), 50);
    EXPECT_THAT(cache.CopyValueMap(), ElementsAre(Pair("x", 2), Pair("y", 50), Pair("z", 51)));
    ExpectConsistent(cache);

    cache.Clear();
    EXPECT_EQ(cache.Find("x"), 0);
    EXPECT_TRUE(cache.CopyIdMap().empty());
    // Clear starts the numbering again at 1.
    EXPECT_EQ(cache.Add("w"), 1);
}

TEST(CacheMapTest, AnIdGivenAgainMovesToTheNewValue)
{
    StringCache cache(kSystemMaximum, kSystemBatch);
    cache.Add("old", 5);
    cache.Add("new", 5);
    EXPECT_EQ(cache.Find("old"), 0);
    EXPECT_EQ(cache.Find("new"), 5);
    ExpectConsistent(cache);
}

TEST(CacheMapTest, EvictsTheOldestIdsInBatches)
{
    struct Case {
        int maximum;
        int batch;
        int adds;
        int firstKept;
    };
    // With a maximum of 10 and batches of 4, the 11th add removes ids 1 to 4 and leaves seven. The
    // cache is full again at the 14th, and the 15th removes 5 to 8, so 9 is the first kept. Where
    // the batch becomes 1, only the oldest goes each time: a maximum of 5 after 8 adds keeps 4 to
    // 8.
    const Case cases[] = {
        {kSystemMaximum, kSystemBatch, 10000, 1},
        {kSystemMaximum, kSystemBatch, 10001, 101},
        {kSystemMaximum, kSystemBatch, 10100, 101},
        {kSystemMaximum, kSystemBatch, 10101, 201},
        {10, 4, 11, 5},
        {10, 4, 15, 9},
        // A batch not below the maximum becomes 1.
        {3, 100, 4, 2},
        {3, 3, 7, 5},
        // No bound, and a batch that could never remove anything.
        {0, 100, 500, 1},
        {5, 0, 8, 4},
    };
    for (const auto& c : cases) {
        StringCache cache(c.maximum, c.batch);
        for (int i = 1; i <= c.adds; ++i) {
            ASSERT_EQ(cache.Add("value" + std::to_string(i)), i);
        }
        const auto ids = cache.CopyIdMap();
        EXPECT_EQ(ids.begin()->first, c.firstKept) << c.maximum << "/" << c.batch << " after " << c.adds;
        EXPECT_EQ(ids.rbegin()->first, c.adds);
        // The value just below the first one kept must be gone. Where nothing was evicted this
        // asks for "value0", which was never added.
        EXPECT_EQ(cache.Find("value" + std::to_string(c.firstKept - 1)), 0);
        ExpectConsistent(cache);
    }
}

TEST(CacheMapTest, NewLimitsApplyFromTheNextAdd)
{
    StringCache cache(kSystemMaximum, kSystemBatch);
    for (int i = 1; i <= 10; ++i) {
        cache.Add("value" + std::to_string(i));
    }
    cache.SetLimits(4, 2);
    EXPECT_EQ(cache.CopyIdMap().size(), 10u);
    cache.Add("value11");
    // One add repeats the batches until the new maximum holds: 11 entries shrink by twos to 3,
    // which leaves ids 9 to 11.
    EXPECT_EQ(cache.CopyIdMap().begin()->first, 9);
    ExpectConsistent(cache);
}

// The stored values are looked for inside the text, not the other way round. Where several fit,
// neither their place in the text nor the order of adding counts: "abc" wins over "b" in "xabcx"
// although "b" was added first.
TEST(CacheMapTest, FindSubstringTakesTheFirstValueInByteOrder)
{
    struct Case {
        std::vector<std::string> values;
        const char* text;
        const char* expected;  // the value whose id is answered, or null
    };
    const Case cases[] = {
        {{"cd", "zz"}, "abcdef", "cd"},
        {{""}, "abcdef", ""},
        {{"", "cd"}, "", ""},
        {{"zz", "yy"}, "abcdef", nullptr},
        {{"b", "abc", "Abc"}, "xabcx", "abc"},
        {{"spam.example"}, "user@SPAM.example", nullptr},
        {{"abcdefg"}, "abc", nullptr},
        {{"@example.com", "user@"}, "user@example.com", "@example.com"},
    };
    for (const auto& c : cases) {
        StringCache cache(kSystemMaximum, kSystemBatch);
        for (const auto& value : c.values) {
            cache.Add(value);
        }
        const int expected = c.expected ? cache.Find(c.expected) : 0;
        EXPECT_EQ(cache.FindSubstring(c.text), expected) << c.text;
    }
}

TEST(CacheMapTest, FindWildcardMatchesTheWholeText)
{
    struct Case {
        std::vector<std::string> values;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {{"abc*"}, "abc123", "abc*"},
        {{"ab?d"}, "abc123", nullptr},
        {{"abc"}, "abc123", nullptr},
        {{"*@example.com", "user@*"}, "user@example.com", "*@example.com"},
        {{"*@EXAMPLE.com"}, "user@example.com", nullptr},
        {{""}, "", ""},
        {{""}, "a", nullptr},
        {{"??", "*"}, "ab", "*"},
    };
    for (const auto& c : cases) {
        StringCache cache(kSystemMaximum, kSystemBatch);
        for (const auto& value : c.values) {
            cache.Add(value);
        }
        // Asking the cache for the id keeps the table free of numbers, and null stands for no
        // match, which is 0.
        const int expected = c.expected ? cache.Find(c.expected) : 0;
        EXPECT_EQ(cache.FindWildcard(c.text), expected) << c.text;
    }
}

TEST(CacheMapTest, HoldsAddressesAsNumbers)
{
    CacheMap<unsigned int> cache(250, 50);
    EXPECT_EQ(cache.Add(0x0100007Fu), 1);
    EXPECT_EQ(cache.Add(0xFFFFFFFFu), 2);
    EXPECT_EQ(cache.Find(0x0100007Fu), 1);
    EXPECT_EQ(cache.Find(0x0200007Fu), 0);
    // Two entries are there already, so address 249 is the 251st add and cuts the cache to 201. It
    // grows to 250 again, the 301st add cuts it once more, and the last one makes 202.
    for (unsigned address = 1; address <= 300; ++address) {
        cache.Add(address);
    }
    // 302 adds: down to 201 at the 251st and at the 301st.
    EXPECT_EQ(cache.CopyIdMap().size(), 202u);
    EXPECT_EQ(cache.Find(0x0100007Fu), 0);
    // The address 300 has id 302 because two values were added before the loop.
    EXPECT_EQ(cache.Find(300u), 302);
    ExpectConsistent(cache);
}

TEST(CacheMapTest, ConcurrentWritersAndReadersKeepTheMapsWhole)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    // The maximum is 4000 for 8000 adds, so evictions take place while the threads run.
    StringCache cache(kPerThread * kThreads / 2, 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string value = "sender" + std::to_string(t) + "-" + std::to_string(i) + "@example.com";
                const int id = cache.Add(value);
                EXPECT_GT(id, 0);
                // Gone only if the other threads added half the maximum since.
                const int found = cache.Find(value);
                EXPECT_TRUE(found == id || found == 0);
                // The sender may not be added yet or may be evicted already, so only a negative
                // answer would be wrong.
                EXPECT_GE(cache.FindSubstring("mail from sender1-5@example.com"), 0);
                if (i % 100 == 0) {
                    EXPECT_GE(cache.FindWildcard("sender0-1@example.com"), 0);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto ids = cache.CopyIdMap();
    EXPECT_LE(ids.size(), static_cast<size_t>(kPerThread * kThreads / 2));
    // Each add uses one id, so the highest is 8000. A lower one would mean that two threads had
    // been given the same number.
    EXPECT_EQ(ids.rbegin()->first, kPerThread * kThreads);
    ExpectConsistent(cache);
}
