#pragma once
// The process-wide memory of one value-list table (white, black, bypass,
// grey-listing friends, domains): the copy the lookups read
// (ValueListCopy), a built base and the changes made since.
//
// A write of this program that names its rows (Added, Removed) is in the
// copy the moment it is told, whatever the list's length: it changes only
// the small overlay beside the base, which the next lookup on any thread
// reads. Rows the program cannot name one by one (a transaction's, another
// program's) mark the copy stale (Changed); Publish then reads the table
// again into a new base, on a connection of its own (ListReader). Compact
// merges an overlay grown past kOverlayLimit into a new base, in memory.
// Neither ever runs on a mail thread: the list watch, a page, an import's
// end call them. Changes told while a base is built are kept beside the
// new one.
//
// Thread safety: safe for concurrent use. A lookup takes the published
// copy under a lock held only to copy a pointer; builds run one at a time
// and hold no lock a lookup or a change takes while they read and index.

#include "database/SqlLite.h"
#include "database/ValueListCopy.h"
#include "framework/ChangeMark.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ValueListCache {
public:
    using CopyPointer = std::shared_ptr<const ValueListCopy>;
    // The form in which a stored value is looked up; none keeps it as it is.
    using ValueForm = std::string (*)(std::string_view value);

    // Changes held beside the base before Compact merges them: each change
    // rebuilds the overlay, so it stays small.
    static constexpr size_t kOverlayLimit = 1024;
    // Bases of at least this many values give their memory back to the
    // system once built: the build's passing memory is large.
    static constexpr size_t kTrimFrom = 10000;

    // loadStatement answers the id and the value of every row; name is
    // the table class's, for the log. Compact merges once overlayLimit
    // changes are held.
    ValueListCache(const char* name, const char* loadStatement, ValueForm form = nullptr,
                   size_t overlayLimit = kOverlayLimit);

    ValueListCache(const ValueListCache&) = delete;
    ValueListCache& operator=(const ValueListCache&) = delete;

    // The start-up load: builds and publishes the copy, so the first mail
    // finds the list. Throws as Publish.
    void Load();

    // A committed row of this program: its value (as stored) and id, or
    // the ids of rows it removed. In the copy at once; more removals than
    // kOverlayLimit mark the copy stale instead (Changed).
    void Added(std::string_view value, int id);
    void Removed(const std::vector<int>& ids);
    // What a committed write's rows (each its id, then its value: the
    // write's "returning" columns) did.
    enum class Effect { kAdds, kRemoves, kReplaces };
    // Tells the copy a committed write's rows: Removed, then Added, as the
    // effect says. Rows it cannot read (an id that is no number) mark the
    // copy stale instead, logged.
    void Written(const SqlRows& rows, Effect effect);
    // Rows changed that the program cannot name one by one: the copy is
    // stale until the next Publish.
    void Changed() { m_mark.Changed(); }

    // When the copy is stale: reads the table into a new base, keeps the
    // changes told since the read began, and publishes. A failed build
    // throws SQLiteException (or ListBuildAbandoned at a stop) and is tried
    // again by the next call; the copy published before stays.
    void Publish();
    // Publish when stale; otherwise, when the overlay holds the limit of
    // changes or more, merges it into a new base. Throws as Publish.
    void Compact();
    // The same, a failure logged under the list's name instead
    // (ListReader::PublishLogged); the copy published before stays.
    void PublishLogged();
    void CompactLogged();

    // Held while an import commits its batches, which mark the copy stale
    // one after another: Publish and Compact then leave the copy as it is
    // until the last hold ends and the import publishes once, since each
    // build of a long list holds a whole new copy beside the published one.
    // Rows told one by one meanwhile are in the copy at once, as ever.
    class BuildHold {
    public:
        explicit BuildHold(std::atomic<int>& holds) : m_holds(holds) { m_holds.fetch_add(1); }
        ~BuildHold() { m_holds.fetch_sub(1); }
        BuildHold(const BuildHold&) = delete;
        BuildHold& operator=(const BuildHold&) = delete;

    private:
        std::atomic<int>& m_holds;
    };
    [[nodiscard]] BuildHold HoldBuilds() { return BuildHold(m_holds); }

    // The copy published last; never reads the database.
    [[nodiscard]] CopyPointer Published() const;
    [[nodiscard]] bool Stale() const { return m_mark.Stale(); }

private:
    // A change told: a row's value and id added, or its id removed.
    struct Change {
        uint64_t sequence;
        bool added;
        std::string value;
        int id;
    };

    // Under m_building: Publish's work.
    void PublishStale();
    // Under m_building: builds a base of the rows rows() answers, which
    // hold every change up to coveredUpTo, and publishes it with the
    // changes told after that.
    template <class Rows>
    void ReplaceBase(Rows rows, uint64_t coveredUpTo);
    [[nodiscard]] ValueListSnapshot::Rows ReadRows() const;
    // Under m_changes: applies one change to the overlay.
    void Apply(const Change& change);
    // Under m_changes: builds the overlay's snapshot and publishes a copy;
    // answers the copy it replaced, to be let go outside the lock.
    [[nodiscard]] CopyPointer PublishOverlay();

    const char* m_name;
    const char* m_loadStatement;
    ValueForm m_form;
    size_t m_overlayLimit;
    ChangeMark m_mark;
    std::mutex m_building;  // one build at a time
    std::atomic<int> m_holds{0};  // imports under way (BuildHold)
    // Guards the base, the changes and the overlay; never held during a
    // build's read or index.
    mutable std::mutex m_changes;
    uint64_t m_lastChange = 0;  // the sequence of the last change told
    std::vector<Change> m_log;  // told since the base's read began
    ValueListCopy::SnapshotPointer m_base;
    std::map<std::string, int, std::less<>> m_added;
    ValueListCopy::HiddenIds m_removed;
    mutable std::mutex m_publishing;  // guards m_copy only
    CopyPointer m_copy;
};
