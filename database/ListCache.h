#pragma once
// The bookkeeping of a list that the mail pipeline reads from memory: a
// change count that every successful write moves, the count seen at the
// last load, and the published copy of the list. A lookup reloads the copy
// only when the two counts differ, so the database is read only after a
// write. Each published copy is immutable: a lookup takes a reference to
// the current one and searches it without holding any lock, while another
// thread may already be loading the next.
//
// Thread safety: safe for concurrent use. The counts and the published copy
// are guarded by one lock; a reload runs under it, so two reloads never
// overlap and no reader ever sees a copy that is still being built. The
// lock is taken before the database connection's own mutex, never after it.

#include "framework/MutexWrite.h"

#include <memory>

template <class Snapshot>
class ListCache {
public:
    using SnapshotPointer = std::shared_ptr<const Snapshot>;

    ListCache() : m_snapshot(std::make_shared<const Snapshot>()) {}

    ListCache(const ListCache&) = delete;
    ListCache& operator=(const ListCache&) = delete;

    // Called after a write has succeeded.
    void Changed()
    {
        MutexWrite lock(m_lock);
        ++m_changeCount;
    }

    // The current copy. When the list changed since the last load, first
    // calls reload(), which answers the new copy. A reload that throws
    // leaves the previous copy and the loaded count, so the next call tries
    // again; the exception passes to the caller.
    template <class Reload>
    [[nodiscard]] SnapshotPointer Current(Reload&& reload)
    {
        MutexWrite lock(m_lock);
        if (m_loadedCount != m_changeCount) {
            // A write made by the reload itself (the lock is recursive)
            // must still trigger the next reload.
            const int loading = m_changeCount;
            m_snapshot = reload();
            m_loadedCount = loading;
        }
        return m_snapshot;
    }

    // Held by work that must not overlap a reload (the start-up load).
    MutexReadWriteInstance& Lock() { return m_lock; }

private:
    MutexReadWriteInstance m_lock;
    int m_changeCount = 0;
    int m_loadedCount = 0;
    SnapshotPointer m_snapshot;
};
