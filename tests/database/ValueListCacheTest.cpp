// One ValueListCache used by three threads at once, as the program uses a
// list's: a writer commits rows and tells the cache, the list watch merges
// the overlay and publishes the table read anew, and the mail looks values
// up. Each value is added once and removed (or replaced) at most once, so
// what a lookup must answer is known from what was told before it began
// and not yet taken back when it ended.

#include "database/SqlLite.h"
#include "database/ValueListCache.h"
#include "database/ZarnDatabase.h"
#include "tests/database/TestDatabase.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::TestDatabase;

constexpr int kFirstValues = 3000;
constexpr int kChanges = 3000;
constexpr size_t kValues = kFirstValues + kChanges;
// Small, so the overlay is merged every few changes.
constexpr size_t kOverlayLimit = 8;
// Of the overlay's merges, every this many reads the table anew instead.
constexpr int kPublishEvery = 7;

// Of one width, so no value holds another and none is a pattern: the
// three lookups of a value's own text answer its row alone.
std::string ValueOf(size_t index)
{
    char text[32];
    std::snprintf(text, sizeof(text), "v%06zu@list.test", index);
    return text;
}

// Where a value stands: told added, its removal under way, told removed.
enum State : int { kNotYet, kListed, kGoing, kGone };

class ValueListCacheTest : public testing::Test {
protected:
    ValueListCacheTest()
    {
        for (auto& state : m_states) {
            state = kNotYet;
        }
        for (auto& id : m_ids) {
            id = 0;
        }
    }

    // Commits the statement and tells the cache its returned rows.
    void Write(const std::string& sql, ValueListCache::Effect effect)
    {
        ZarnDatabase database;
        const SqlRows rows = database.WrittenRows(sql);
        m_cache.Written(rows, effect);
    }

    void Add(size_t index)
    {
        ZarnDatabase database;
        const SqlRows rows = database.WrittenRows("insert into black_listing (group_id, value) values (9, '" +
                                                  ValueOf(index) + "') returning black_id, value;");
        m_ids[index] = std::stoi(rows.at(0).at(0).second);
        m_cache.Written(rows, ValueListCache::Effect::kAdds);
        m_states[index] = kListed;
    }

    void Remove(size_t index)
    {
        m_states[index] = kGoing;
        Write("delete from black_listing where black_id = " + std::to_string(m_ids[index]) +
                  " returning black_id, value;",
              ValueListCache::Effect::kRemoves);
        m_states[index] = kGone;
    }

    // The row of one value takes another, as an edit form's save does.
    void Replace(size_t from, size_t to)
    {
        m_states[from] = kGoing;
        m_ids[to] = m_ids[from].load();
        Write("update black_listing set value = '" + ValueOf(to) + "' where black_id = " + std::to_string(m_ids[from]) +
                  " returning black_id, value;",
              ValueListCache::Effect::kReplaces);
        m_states[from] = kGone;
        m_states[to] = kListed;
    }

    // Looks the value up in the copy published now; an answer that
    // contradicts what was told around the lookup is a failure.
    void Check(size_t index)
    {
        const int before = m_states[index];
        const ValueListCache::CopyPointer copy = m_cache.Published();
        const std::string value = ValueOf(index);
        const std::array<int, 3> found = {copy->Find(value), copy->FindSubstring("mail from " + value),
                                          copy->FindWildcard(value)};
        const int after = m_states[index];
        for (const int id : found) {
            if (before == kListed && after == kListed && id != m_ids[index]) {
                ADD_FAILURE() << value << " listed as " << m_ids[index] << " but found " << id;
                m_failed = true;
            }
            if (before == kGone && id != 0) {
                ADD_FAILURE() << value << " removed but found " << id;
                m_failed = true;
            }
        }
    }

    TestDatabase m_database;
    ValueListCache m_cache{"StressList", "select black_id, value from black_listing order by value;", nullptr,
                           kOverlayLimit};
    std::array<std::atomic<int>, kValues> m_states;
    std::array<std::atomic<int>, kValues> m_ids;
    std::atomic<size_t> m_told{0};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
};

// Changes are told while merges read the copy and while publications read
// the table; lookups meanwhile find every value listed and none removed,
// and the last copy is the table.
TEST_F(ValueListCacheTest, ChangesToldDuringMergesAndPublicationsReachEveryLookup)
{
    for (size_t index = 0; index < kFirstValues; ++index) {
        Add(index);
    }
    m_cache.Load();
    m_told = kFirstValues;

    std::thread changes([this] {
        std::mt19937 random(20240612);
        for (size_t next = kFirstValues; next < kValues && !m_failed; ++next) {
            // A value listed now, drawn from all told so far.
            size_t some = random() % next;
            while (m_states[some] != kListed) {
                some = (some + 1) % next;
            }
            switch (random() % 3) {
                case 0:
                    Add(next);
                    break;
                case 1:
                    Add(next);
                    Remove(some);
                    break;
                default:
                    Replace(some, next);
                    break;
            }
            m_told = next + 1;
        }
        m_done = true;
    });
    std::thread merges([this] {
        for (int round = 1; !m_done;) {
            if (m_cache.Published()->Changes() < kOverlayLimit) {
                std::this_thread::yield();
                continue;
            }
            if (round++ % kPublishEvery == 0) {
                m_cache.Changed();
                m_cache.Publish();
            } else {
                m_cache.Compact();
            }
        }
    });
    std::thread lookups([this] {
        std::mt19937 random(7);
        while (!m_done) {
            const size_t told = m_told;
            // The latest values most of the time: those told during a merge.
            const size_t index = random() % 2 == 0 ? told - 1 - random() % std::min<size_t>(told, 32) : random() % told;
            Check(index);
        }
    });
    changes.join();
    merges.join();
    lookups.join();

    for (size_t index = 0; index < kValues; ++index) {
        Check(index);
    }
    const auto table = [] {
        ValueListSnapshot::ValueMap values;
        for (const std::string& row : testsupport::QueryRows("select value, black_id from black_listing")) {
            const size_t bar = row.find('|');
            values.emplace(row.substr(0, bar), std::stoi(row.substr(bar + 1)));
        }
        return values;
    }();
    EXPECT_EQ(m_cache.Published()->Values(), table);
    m_cache.Compact();
    EXPECT_EQ(m_cache.Published()->Values(), table);
    m_cache.Changed();
    m_cache.Publish();
    EXPECT_EQ(m_cache.Published()->Values(), table);
}


// An import's batches mark the copy stale one after another; while the
// import holds the builds, neither a publication nor a merge builds a copy
// beside the published one, rows told one by one still reach the lookups,
// and the first publication after the hold takes the import's rows in.
TEST_F(ValueListCacheTest, AnImportsHoldLeavesTheCopyToItsEnd)
{
    Add(0);
    m_cache.Load();
    const ValueListCache::CopyPointer before = m_cache.Published();
    {
        const ValueListCache::BuildHold hold = m_cache.HoldBuilds();
        ZarnDatabase database;
        const SqlRows imported = database.WrittenRows("insert into black_listing (group_id, value) values (9, '" +
                                                      ValueOf(1) + "') returning black_id, value;");
        ASSERT_EQ(imported.size(), 1u);
        m_cache.Changed();
        m_cache.Publish();
        m_cache.Compact();
        EXPECT_EQ(m_cache.Published()->Find(ValueOf(1)), 0);
        EXPECT_EQ(m_cache.Published()->Base(), before->Base());
        Add(2);
        EXPECT_EQ(m_cache.Published()->Find(ValueOf(2)), m_ids[2]);
    }
    m_cache.Publish();
    EXPECT_NE(m_cache.Published()->Find(ValueOf(1)), 0);
    EXPECT_EQ(m_cache.Published()->Find(ValueOf(2)), m_ids[2]);
    EXPECT_FALSE(m_cache.Stale());
}

}  // namespace
