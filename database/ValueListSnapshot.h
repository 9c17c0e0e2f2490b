#pragma once
// One loaded copy of a value list (addresses, address patterns, domains),
// kept in value order (byte-wise) with each value's row id. Answers the
// three lookups of the list tables: exact, substring and wildcard, each
// answering the first value in value order that matches, as a walk would.
// Indexes keep a lookup's cost independent of the list's length: a hash
// for the exact lookup, an automaton over every value for the substring
// lookup, and an index of the patterns' literal pieces for the wildcard
// lookup (WildcardPatternIndex.h).
//
// Thread safety: immutable after construction; safe for concurrent use.

#include "database/WildcardPatternIndex.h"
#include "framework/AhoCorasick.h"
#include "framework/CacheMap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ValueListSnapshot {
public:
    using ValueMap = CacheMap<std::string>::ValueMap;
    using IdMap = CacheMap<std::string>::IdMap;

    ValueListSnapshot() = default;
    explicit ValueListSnapshot(const ValueMap& values);

    // The id of exactly this value (byte-wise), 0 when absent.
    [[nodiscard]] int Find(std::string_view value) const;
    // The id of the first value, in value order, that occurs inside the
    // text as a case-sensitive substring (an empty value occurs in every
    // text); 0 when none does.
    [[nodiscard]] int FindSubstring(std::string_view text) const;
    // The id of the first value, in value order, that matches the whole
    // text as a wildcard pattern ("*" any run, "?" one byte); 0 when none.
    [[nodiscard]] int FindWildcard(std::string_view text) const;

    [[nodiscard]] ValueMap Values() const;
    [[nodiscard]] IdMap Ids() const;
    [[nodiscard]] size_t Size() const { return m_ids.size(); }

private:
    static constexpr uint32_t kNone = AhoCorasick::kNone;

    void IndexExact();
    void IndexSubstrings(const std::vector<std::string_view>& values);
    [[nodiscard]] std::string_view ValueAt(uint32_t rank) const;
    [[nodiscard]] uint32_t ExactRank(std::string_view value) const;
    [[nodiscard]] int IdAt(uint32_t rank) const { return rank == kNone ? 0 : m_ids[rank]; }

    // The values end to end in value order: the value of rank r is
    // m_bytes[m_starts[r], m_starts[r + 1]) and has id m_ids[r].
    std::string m_bytes;
    std::vector<size_t> m_starts{0};
    std::vector<int> m_ids;
    // Open addressing by the value's hash; a slot holds a rank or kNone.
    std::vector<uint32_t> m_slots;
    // Every value read literally; m_firstEnding holds, per node, the
    // lowest rank among the values that end its text.
    AhoCorasick m_substrings;
    std::vector<uint32_t> m_firstEnding{kNone};
    WildcardPatternIndex m_patterns;
};
