#pragma once
// The copy of a value list that the lookups read: a built base
// (ValueListSnapshot) and the changes this program made since it was
// built, so a change costs what it changes: the rows added, in a small
// snapshot of their own, and the ids of the rows removed, which the base's
// lookups leave out. Each lookup answers as one snapshot of the whole list
// would: the first value in value order that matches, of the base's and
// the additions' answers (the addition's on equal values).
//
// Thread safety: immutable after construction; safe for concurrent use.

#include "database/ValueListSnapshot.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class ValueListCopy {
public:
    using SnapshotPointer = std::shared_ptr<const ValueListSnapshot>;
    using ValueMap = ValueListSnapshot::ValueMap;
    using IdMap = ValueListSnapshot::IdMap;
    using HiddenIds = ValueListSnapshot::HiddenIds;
    using Visit = std::function<void(std::string_view value, int id)>;

    // An empty list.
    ValueListCopy();
    // removed: ascending.
    ValueListCopy(SnapshotPointer base, SnapshotPointer added, HiddenIds removed);

    // The row id of exactly this value, of the first value in value order
    // that occurs inside the text, or that matches the whole text as a
    // wildcard pattern; 0 when none.
    [[nodiscard]] int Find(std::string_view value) const;
    [[nodiscard]] int FindSubstring(std::string_view text) const;
    [[nodiscard]] int FindWildcard(std::string_view text) const;

    // Every value with its id, in value order.
    void ForEach(const Visit& visit) const;
    // Every row, in value order: a value stored in several forms (rows of
    // one looked-up value) once for each row, in the order a build of them
    // answers as this copy does.
    void ForEachRow(const Visit& visit) const;
    [[nodiscard]] ValueMap Values() const;
    [[nodiscard]] IdMap Ids() const;
    // How many values: a count at once without removals, a walk of the
    // base with them.
    [[nodiscard]] size_t Size() const;

    [[nodiscard]] const SnapshotPointer& Base() const { return m_base; }
    // Rows added and removed since the base was built.
    [[nodiscard]] size_t Changes() const { return m_added->Size() + m_removed.size(); }

private:
    // The id of whichever rank's value sorts first; the addition's on equal
    // values. kNone on both sides gives 0.
    [[nodiscard]] int IdOfSmallerValue(uint32_t baseRank, uint32_t addedRank) const;
    [[nodiscard]] const HiddenIds* Removed() const { return m_removed.empty() ? nullptr : &m_removed; }

    SnapshotPointer m_base;
    SnapshotPointer m_added;
    HiddenIds m_removed;
};
