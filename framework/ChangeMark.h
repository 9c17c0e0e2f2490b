#pragma once
// The bookkeeping of a copy kept in memory (a list, the users, the
// settings): a count that every change moves, and the count at which the
// copy was last built. A build takes the count before it reads (Count) and
// records it once done (Built), so a change that comes while it reads
// leaves the copy stale and the next build takes it.
//
// Thread safety: safe from any thread.

#include <atomic>

class ChangeMark {
public:
    ChangeMark() = default;
    ChangeMark(const ChangeMark&) = delete;
    ChangeMark& operator=(const ChangeMark&) = delete;

    // Called after a change (or that many) has succeeded.
    void Changed(int changes = 1) { m_changes.fetch_add(changes); }
    [[nodiscard]] int Count() const { return m_changes.load(); }
    // A change came since the copy was built.
    [[nodiscard]] bool Stale() const { return m_built.load() != m_changes.load(); }
    // The copy now holds every change up to count (a Count taken before
    // the build read).
    void Built(int count) { m_built.store(count); }

private:
    std::atomic<int> m_changes{0};
    std::atomic<int> m_built{0};
};
