#include "database/ValueListSnapshot.h"

#include "database/ByteMask.h"
#include "framework/Wildcard.h"

#include <algorithm>

namespace {

constexpr char kAnyRun = '*';
constexpr char kAnyOne = '?';

}  // namespace

ValueListSnapshot::ValueListSnapshot(const ValueMap& values)
{
    m_entries.reserve(values.size());
    for (const auto& [value, id] : values) {
        std::string literals;
        size_t shortest = 0;
        for (const char c : value) {
            if (c != kAnyRun) {
                ++shortest;
            }
            if (c != kAnyRun && c != kAnyOne) {
                literals += c;
            }
        }
        m_entries.push_back({value, id, ByteMaskOf(value), ByteMaskOf(literals), shortest});
    }
}

int ValueListSnapshot::Find(std::string_view value) const
{
    const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), value,
                                        [](const Entry& entry, std::string_view key) { return entry.value < key; });
    return found != m_entries.end() && found->value == value ? found->id : 0;
}

int ValueListSnapshot::FindSubstring(std::string_view text) const
{
    const uint64_t textBytes = ByteMaskOf(text);
    for (const Entry& entry : m_entries) {
        if (entry.value.size() <= text.size() && ByteMaskMayHold(textBytes, entry.bytes) &&
            text.find(entry.value) != std::string_view::npos) {
            return entry.id;
        }
    }
    return 0;
}

int ValueListSnapshot::FindWildcard(std::string_view text) const
{
    const uint64_t textBytes = ByteMaskOf(text);
    for (const Entry& entry : m_entries) {
        if (entry.shortestMatch <= text.size() && ByteMaskMayHold(textBytes, entry.literalBytes) &&
            Wildcard::Match(entry.value, text)) {
            return entry.id;
        }
    }
    return 0;
}

ValueListSnapshot::ValueMap ValueListSnapshot::Values() const
{
    ValueMap values;
    for (const Entry& entry : m_entries) {
        values.emplace_hint(values.end(), entry.value, entry.id);
    }
    return values;
}

ValueListSnapshot::IdMap ValueListSnapshot::Ids() const
{
    IdMap ids;
    for (const Entry& entry : m_entries) {
        ids.emplace(entry.id, entry.value);
    }
    return ids;
}
