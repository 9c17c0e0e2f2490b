#pragma once
// The bookkeeping of a list that the mail pipeline reads from memory and
// that is built whole (the IP lists, the custom filters, the block-list
// zones): its change mark (ChangeMark) and the published copy of the list.
// Each published copy is immutable: a lookup takes a reference to the
// current one and searches it without holding any lock, while another
// thread may already be building the next.
//
// The mail never builds a copy: it reads the one published (Published).
// Copies are built by Publish on the thread that calls it: the writer after
// its write, a page before it shows the list, the list watch's own thread
// once a second. A build reads on a connection of its own (ListReader), so
// neither the mail nor a build waits for the other.
//
// Thread safety: safe for concurrent use. Builds run one at a time, so no
// reader ever sees a copy that is still being built. Published and Changed
// never wait for a build.

#include "database/ListReader.h"
#include "framework/ChangeMark.h"

#include <memory>
#include <mutex>

template <class Snapshot>
class ListCache {
public:
    using SnapshotPointer = std::shared_ptr<const Snapshot>;

    ListCache() : m_snapshot(std::make_shared<const Snapshot>()) {}

    ListCache(const ListCache&) = delete;
    ListCache& operator=(const ListCache&) = delete;

    // Called after a write has succeeded.
    void Changed() { m_mark.Changed(); }

    // The copy published last, whatever changed since.
    [[nodiscard]] SnapshotPointer Published() const
    {
        std::lock_guard<std::mutex> lock(m_publishing);
        return m_snapshot;
    }

    // Builds and publishes a new copy with reload(), which answers it, when
    // the list changed since the last build. A reload that throws leaves
    // the previous copy and the mark, so the next call tries again; the
    // exception passes to the caller, and so does ListBuildAbandoned once
    // the stop abandoned builds.
    template <class Reload>
    void Publish(Reload&& reload)
    {
        std::lock_guard<std::mutex> building(m_building);
        if (!m_mark.Stale()) {
            return;
        }
        const int count = m_mark.Count();
        SnapshotPointer built = reload();
        ListReader::CheckGoingOn();
        {
            std::lock_guard<std::mutex> published(m_publishing);
            m_snapshot.swap(built);
        }
        m_mark.Built(count);
        // The old copy is released here, outside the publishing lock.
    }

    // The list changed since the last build.
    [[nodiscard]] bool Stale() const { return m_mark.Stale(); }

private:
    std::mutex m_building;  // one build at a time
    ChangeMark m_mark;
    mutable std::mutex m_publishing;  // guards m_snapshot only
    SnapshotPointer m_snapshot;
};
