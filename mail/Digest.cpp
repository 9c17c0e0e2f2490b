/*
 * Keeps two maps in step: a multimap sorted by tag and digest answers lookups, and a map from id
 * to multimap iterator lets an id be removed without its digest. Adding drops the id's old entry
 * first, so an id has at most one.
 */
#include "mail/Digest.h"

#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"

#include <algorithm>

Digest::~Digest()
{
    Clear();
}

Digest::Key Digest::MakeKey(int32_t tag, std::span<const uint8_t, kDigestSize> digest)
{
    Key key{tag, {}};
    std::copy(digest.begin(), digest.end(), key.second.begin());
    return key;
}

void Digest::Add(uint32_t id, int32_t tag, std::span<const uint8_t, kDigestSize> digest)
{
    MutexWrite lock(m_lock);
    // Without this, emplace would keep a repeated id's old iterator and Remove would miss the new
    // entry.
    RemoveLocked(id);
    // Equal keys go after the ones already there, so Find sees the oldest.
    const auto entry = m_entries.emplace(MakeKey(tag, digest), id);
    m_byId.emplace(id, entry);
}

int32_t Digest::Find(int32_t tag, std::span<const uint8_t, kDigestSize> digest) const
{
    MutexRead lock(m_lock);
    // Among equal keys the first added comes first.
    const Key key = MakeKey(tag, digest);
    const auto found = m_entries.lower_bound(key);
    // lower_bound may stop at the next larger key.
    if (found == m_entries.end() || found->first != key) {
        return kNotFound;
    }
    return static_cast<int32_t>(found->second);
}

void Digest::Remove(uint32_t id)
{
    MutexWrite lock(m_lock);
    RemoveLocked(id);
}

void Digest::RemoveLocked(uint32_t id)
{
    const auto found = m_byId.find(id);
    if (found == m_byId.end()) {
        return;
    }
    // Goes first, as found holds the iterator.
    m_entries.erase(found->second);
    m_byId.erase(found);
}

uint32_t Digest::GetOldestId() const
{
    MutexRead lock(m_lock);
    // Sorted by id; an id of 0 looks like an empty cache.
    return m_byId.empty() ? 0 : m_byId.begin()->first;
}

uint32_t Digest::GetCount() const
{
    MutexRead lock(m_lock);
    return static_cast<uint32_t>(m_entries.size());
}

void Digest::Clear()
{
    MutexWrite lock(m_lock);
    m_byId.clear();
    m_entries.clear();
}
