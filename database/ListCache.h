#pragma once
// The bookkeeping of a list that the mail pipeline reads from memory: a
// change count that every successful write moves, the count seen at the
// last build, and the published copy of the list. Each published copy is
// immutable: a lookup takes a reference to the current one and searches it
// without holding any lock, while another thread may already be building
// the next.
//
// The mail never builds a copy: it reads the one published (Published).
// Copies are built by Publish on the thread that calls it: the writer after
// its write, a page before it shows the list, the list watch's own thread
// once a second. So a long import's many small commits cost the mail
// nothing, and the memory of the copies is taken on those few threads.
// Current (build when stale, then read) serves lists whose readers may
// build.
//
// Thread safety: safe for concurrent use. Builds run under one lock, so two
// never overlap and no reader ever sees a copy that is still being built;
// the lock is taken before the database connection's own mutex, never
// after it. Published and Changed never wait for a build.

#include "framework/MutexWrite.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

template <class Snapshot>
class ListCache {
public:
    using SnapshotPointer = std::shared_ptr<const Snapshot>;

    ListCache() : m_snapshot(std::make_shared<const Snapshot>()) {}

    ListCache(const ListCache&) = delete;
    ListCache& operator=(const ListCache&) = delete;

    // Called after a write has succeeded.
    void Changed() { ++m_changeCount; }

    // The copy published last, whatever changed since.
    [[nodiscard]] SnapshotPointer Published() const
    {
        std::lock_guard<std::mutex> lock(m_publishing);
        return m_snapshot;
    }

    // Builds and publishes a new copy with reload(), which answers it, when
    // the list changed since the last build. A reload that throws leaves
    // the previous copy and the built count, so the next call tries again;
    // the exception passes to the caller.
    template <class Reload>
    void Publish(Reload&& reload)
    {
        MutexWrite lock(m_lock);
        // A write made by the reload itself (the lock is recursive) must
        // still trigger the next build.
        const int building = m_changeCount.load();
        if (m_builtCount.load() == building) {
            return;
        }
        SnapshotPointer built = reload();
        {
            std::lock_guard<std::mutex> published(m_publishing);
            m_snapshot.swap(built);
        }
        m_builtCount = building;
        // The old copy is released here, outside the publishing lock.
    }

    // Publish, then the copy published.
    template <class Reload>
    [[nodiscard]] SnapshotPointer Current(Reload&& reload)
    {
        Publish(std::forward<Reload>(reload));
        return Published();
    }

    // The list changed since the last build.
    [[nodiscard]] bool Stale() const { return m_builtCount.load() != m_changeCount.load(); }

    // Held by work that must not overlap a build (the start-up load).
    MutexReadWriteInstance& Lock() { return m_lock; }

private:
    MutexReadWriteInstance m_lock;
    std::atomic<int> m_changeCount{0};
    std::atomic<int> m_builtCount{0};
    mutable std::mutex m_publishing;  // guards m_snapshot only
    SnapshotPointer m_snapshot;
};
