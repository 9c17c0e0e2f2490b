#pragma once
// A bounded two-way map between values and positive ids: the in-memory
// index of the list tables (addresses, domains, block-list servers) and of
// the IPv4 addresses the pipeline has judged. It answers whether a value is
// present, whether a stored value occurs inside a text, and whether a stored
// value read as a wildcard pattern matches a text. Past its maximum it
// drops its lowest (oldest) ids, a batch at a time.
// Safe for concurrent use: every operation holds the cache's lock, and a
// search holds it for its whole walk.

#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/Wildcard.h"

#include <map>
#include <string>
#include <string_view>
#include <type_traits>

template <class T>
class CacheMap {
public:
    using IdMap = std::map<int, T>;
    // Ordered by value; text values can be looked up by string_view.
    using ValueMap = std::map<T, int, std::less<>>;
    using ValueRef = std::conditional_t<std::is_same_v<T, std::string>, std::string_view, const T&>;

    static constexpr int kNextId = -1;
    // The maximum of a cache that keeps every entry.
    static constexpr int kUnbounded = 0;

    // A maximum of 0 keeps every entry.
    CacheMap(int maximum, int batch) : m_maximum(maximum), m_batch(batch) {}
    virtual ~CacheMap() = default;

    CacheMap(const CacheMap&) = delete;
    CacheMap& operator=(const CacheMap&) = delete;

    // Stores the value under the given id, or under the last id + 1, and
    // answers the id, which becomes the last id. A value already stored
    // loses its old id; an id already held by another value is taken from it.
    int Add(ValueRef value, int id = kNextId)
    {
        MutexWrite lock(m_lock);
        if (const auto found = m_values.find(value); found != m_values.end()) {
            m_ids.erase(found->second);
            m_values.erase(found);
        }
        m_lastId = id == kNextId ? m_lastId + 1 : id;
        if (const auto held = m_ids.find(m_lastId); held != m_ids.end()) {
            m_values.erase(held->second);
            m_ids.erase(held);
        }
        const auto stored = m_values.emplace(T(value), m_lastId).first;
        m_ids.emplace(m_lastId, stored->first);
        Trim();
        return m_lastId;
    }

    // The id of exactly this value, 0 when absent.
    [[nodiscard]] int Find(ValueRef value) const
    {
        MutexRead lock(m_lock);
        const auto found = m_values.find(value);
        return found == m_values.end() ? 0 : found->second;
    }

    // The id of the first value, in value order, that occurs inside the text
    // (an empty value occurs in every text); 0 when none does.
    [[nodiscard]] int FindSubstring(std::string_view text) const
        requires std::is_same_v<T, std::string>
    {
        MutexRead lock(m_lock);
        for (const auto& [value, id] : m_values) {
            if (text.find(value) != std::string_view::npos) {
                return id;
            }
        }
        return 0;
    }

    // The id of the first value, in value order, that as a wildcard pattern
    // matches the whole text; 0 when none does.
    [[nodiscard]] int FindWildcard(std::string_view text) const
        requires std::is_same_v<T, std::string>
    {
        MutexRead lock(m_lock);
        for (const auto& [value, id] : m_values) {
            if (Wildcard::Match(value, text)) {
                return id;
            }
        }
        return 0;
    }

    void Clear()
    {
        MutexWrite lock(m_lock);
        m_ids.clear();
        m_values.clear();
        m_lastId = 0;
    }

    // New bounds; they apply from the next Add.
    void SetLimits(int maximum, int batch)
    {
        MutexWrite lock(m_lock);
        m_maximum = maximum;
        m_batch = batch;
    }

    [[nodiscard]] IdMap CopyIdMap() const
    {
        MutexRead lock(m_lock);
        return m_ids;
    }

    [[nodiscard]] ValueMap CopyValueMap() const
    {
        MutexRead lock(m_lock);
        return m_values;
    }

private:
    // Under the write lock: drops the lowest ids, a batch at a time, until
    // the maximum is kept. A batch not below the maximum would empty the
    // cache, so it becomes 1 for good.
    void Trim()
    {
        if (m_maximum <= 0 || m_ids.size() <= static_cast<size_t>(m_maximum)) {
            return;
        }
        if (m_batch >= m_maximum || m_batch < 1) {
            m_batch = 1;
        }
        while (m_ids.size() > static_cast<size_t>(m_maximum)) {
            for (int removed = 0; removed < m_batch && !m_ids.empty(); ++removed) {
                const auto oldest = m_ids.begin();
                m_values.erase(oldest->second);
                m_ids.erase(oldest);
            }
        }
    }

    mutable MutexReadWriteInstance m_lock;
    int m_lastId = 0;
    int m_maximum;
    int m_batch;
    IdMap m_ids;
    ValueMap m_values;
};
