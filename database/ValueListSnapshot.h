#pragma once
// One built copy of a value list (addresses, address patterns, domains):
// its values end to end in value order (byte-wise), with an offset and a
// row id per value and no string object per value. Answers the three
// lookups of the list tables: exact, substring and wildcard, each by rank
// (a value's place in value order), the first in value order that
// matches, as a walk would find. A lookup may be told ids to leave out
// (rows removed since the copy was built: ValueListCopy).
//
// A short list is walked. A longer one is indexed, so a lookup's cost does
// not depend on its length: a hash for the exact lookup, a SubstringIndex
// over every value for the substring lookup, and an index of the
// patterns' literal pieces for the wildcard lookup (WildcardPatternIndex).
//
// Thread safety: immutable after construction; safe for concurrent use.

#include "database/WildcardPatternIndex.h"
#include "framework/CacheMap.h"
#include "framework/SubstringIndex.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ValueListSnapshot {
public:
    using ValueMap = CacheMap<std::string>::ValueMap;
    using IdMap = CacheMap<std::string>::IdMap;
    static constexpr uint32_t kNone = AhoCorasick::kNone;
    // Lists shorter than this are walked: the walk costs less than an
    // index's build, which every change of a short overlay would pay.
    static constexpr size_t kIndexedFrom = 64;

    // The rows of a load, in any order: values end to end with their ids.
    // Rows of one value (rows stored in other forms of one looked-up form)
    // are one value of the list, which answers with the id of the row
    // added last, or of the next one back while lookups leave that out.
    class Rows {
    public:
        void Add(std::string_view value, int id);
        [[nodiscard]] size_t Size() const { return m_ids.size(); }

    private:
        friend class ValueListSnapshot;
        std::string m_bytes;
        std::vector<uint32_t> m_starts{0};
        std::vector<int> m_ids;
    };
    // Row ids a lookup leaves out, ascending.
    using HiddenIds = std::vector<int>;
    // Called between the steps of a long build; may end it by throwing.
    using BuildStep = std::function<void()>;

    ValueListSnapshot() = default;
    // Throws std::length_error past kNone values or 4 GiB of bytes.
    explicit ValueListSnapshot(Rows rows, const BuildStep& step = {});
    explicit ValueListSnapshot(const ValueMap& values);

    // The rank of exactly this value (byte-wise); kNone when absent.
    [[nodiscard]] uint32_t RankOf(std::string_view value, const HiddenIds* hidden = nullptr) const;
    // The rank of the first value, in value order, that occurs inside the
    // text as a case-sensitive substring (an empty value occurs in every
    // text); kNone when none does.
    [[nodiscard]] uint32_t FirstSubstring(std::string_view text, const HiddenIds* hidden = nullptr) const;
    // The rank of the first value, in value order, that matches the whole
    // text as a wildcard pattern ("*" any run, "?" one byte); kNone when
    // none does.
    [[nodiscard]] uint32_t FirstWildcard(std::string_view text, const HiddenIds* hidden = nullptr) const;

    [[nodiscard]] std::string_view ValueAt(uint32_t rank) const;
    // The row id a rank answers with, of those hidden does not hold; 0 for
    // kNone.
    [[nodiscard]] int IdAt(uint32_t rank, const HiddenIds* hidden = nullptr) const;
    // Each row id of the rank that hidden does not hold, in the order they
    // were loaded: a build of rows visited so answers as this one.
    void ForEachId(uint32_t rank, const HiddenIds* hidden, const std::function<void(int id)>& visit) const;
    [[nodiscard]] size_t Size() const { return m_ids.size(); }

    // The same lookups answering the row id, 0 when none.
    [[nodiscard]] int Find(std::string_view value) const { return IdAt(RankOf(value)); }
    [[nodiscard]] int FindSubstring(std::string_view text) const { return IdAt(FirstSubstring(text)); }
    [[nodiscard]] int FindWildcard(std::string_view text) const { return IdAt(FirstWildcard(text)); }

    [[nodiscard]] ValueMap Values() const;
    [[nodiscard]] IdMap Ids() const;

private:
    [[nodiscard]] bool Indexed() const { return m_ids.size() >= kIndexedFrom; }
    // Every row of the rank is hidden.
    [[nodiscard]] bool Hidden(uint32_t rank, const HiddenIds* hidden) const;
    void SortRows();
    void IndexExact();
    [[nodiscard]] std::vector<std::string_view> Views() const;
    [[nodiscard]] WildcardPatternIndex::Values Bytes() const { return {m_bytes, m_starts.data()}; }

    // The value of rank r is m_bytes[m_starts[r], m_starts[r + 1]) and has
    // id m_ids[r].
    std::string m_bytes;
    std::vector<uint32_t> m_starts{0};
    std::vector<int> m_ids;
    // The further rows of a value, by rank (ascending), each rank's in the
    // order they answer; empty while every row has a value of its own.
    std::vector<std::pair<uint32_t, int>> m_others;
    // Indexed lists only. Open addressing by the value's hash; a slot
    // holds a rank or kNone.
    std::vector<uint32_t> m_slots;
    SubstringIndex m_substrings;
    WildcardPatternIndex m_patterns;
};
