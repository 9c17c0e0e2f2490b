#include "database/ValueListSnapshot.h"

#include <bit>
#include <functional>
#include <stdexcept>

namespace {

// Hash slots per value at most, so a probe run stays short.
constexpr size_t kSlotsPerValue = 2;

size_t HashOf(std::string_view value)
{
    return std::hash<std::string_view>{}(value);
}

}  // namespace

ValueListSnapshot::ValueListSnapshot(const ValueMap& values)
{
    if (values.size() >= kNone) {
        throw std::length_error("ValueListSnapshot: too many values");
    }
    m_ids.reserve(values.size());
    m_starts.reserve(values.size() + 1);
    for (const auto& [value, id] : values) {
        m_bytes += value;
        m_starts.push_back(m_bytes.size());
        m_ids.push_back(id);
    }
    std::vector<std::string_view> views;
    views.reserve(m_ids.size());
    for (uint32_t rank = 0; rank < m_ids.size(); ++rank) {
        views.push_back(ValueAt(rank));
    }
    IndexExact();
    IndexSubstrings(views);
    m_patterns = WildcardPatternIndex(views);
}

void ValueListSnapshot::IndexExact()
{
    if (m_ids.empty()) {
        return;
    }
    m_slots.assign(std::bit_ceil(m_ids.size() * kSlotsPerValue), kNone);
    const size_t mask = m_slots.size() - 1;
    for (uint32_t rank = 0; rank < m_ids.size(); ++rank) {
        size_t slot = HashOf(ValueAt(rank)) & mask;
        while (m_slots[slot] != kNone) {
            slot = (slot + 1) & mask;
        }
        m_slots[slot] = rank;
    }
}

// A node's text ends with every value down its fail links, so its lowest
// rank is its own value's or its fail link's, which comes first in node
// order.
void ValueListSnapshot::IndexSubstrings(const std::vector<std::string_view>& values)
{
    m_substrings = AhoCorasick(values);
    m_firstEnding.assign(m_substrings.NodeCount(), kNone);
    m_firstEnding[AhoCorasick::kRoot] = m_substrings.Pattern(AhoCorasick::kRoot);
    for (AhoCorasick::Node node = AhoCorasick::kRoot + 1; node < m_substrings.NodeCount(); ++node) {
        m_firstEnding[node] = std::min(m_substrings.Pattern(node), m_firstEnding[m_substrings.Fail(node)]);
    }
}

std::string_view ValueListSnapshot::ValueAt(uint32_t rank) const
{
    return std::string_view(m_bytes).substr(m_starts[rank], m_starts[rank + 1] - m_starts[rank]);
}

uint32_t ValueListSnapshot::ExactRank(std::string_view value) const
{
    if (m_slots.empty()) {
        return kNone;
    }
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = HashOf(value) & mask; m_slots[slot] != kNone; slot = (slot + 1) & mask) {
        if (ValueAt(m_slots[slot]) == value) {
            return m_slots[slot];
        }
    }
    return kNone;
}

int ValueListSnapshot::Find(std::string_view value) const
{
    return IdAt(ExactRank(value));
}

// The empty value, when listed, is the root's and occurs in every text.
int ValueListSnapshot::FindSubstring(std::string_view text) const
{
    uint32_t first = m_firstEnding[AhoCorasick::kRoot];
    AhoCorasick::Node node = AhoCorasick::kRoot;
    for (size_t i = 0; i < text.size() && first != 0; ++i) {
        node = m_substrings.Step(node, static_cast<unsigned char>(text[i]));
        first = std::min(first, m_firstEnding[node]);
    }
    return IdAt(first);
}

// A value equal to the text matches it as a pattern too; only patterns
// before it in value order can still come first.
int ValueListSnapshot::FindWildcard(std::string_view text) const
{
    return IdAt(m_patterns.FirstMatch(text, ExactRank(text)));
}

ValueListSnapshot::ValueMap ValueListSnapshot::Values() const
{
    ValueMap values;
    for (uint32_t rank = 0; rank < m_ids.size(); ++rank) {
        values.emplace_hint(values.end(), ValueAt(rank), m_ids[rank]);
    }
    return values;
}

ValueListSnapshot::IdMap ValueListSnapshot::Ids() const
{
    IdMap ids;
    for (uint32_t rank = 0; rank < m_ids.size(); ++rank) {
        ids.emplace(m_ids[rank], ValueAt(rank));
    }
    return ids;
}
