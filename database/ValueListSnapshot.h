#pragma once
// One loaded copy of a value list (addresses, address patterns, domains),
// kept in value order (byte-wise) with each value's row id. Answers the
// three lookups of the list tables: exact, substring and wildcard. Each
// value carries a summary of its bytes (ByteMask.h), so a search skips at
// once the values the text cannot hold, and then tests the rest in value
// order exactly as a plain walk would.
//
// Thread safety: immutable after construction; safe for concurrent use.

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
    [[nodiscard]] size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string value;
        int id;
        uint64_t bytes;         // every byte of the value
        uint64_t literalBytes;  // the bytes a wildcard match must find in the text
        size_t shortestMatch;   // the fewest bytes a wildcard match needs
    };

    std::vector<Entry> m_entries;  // in value order
};
