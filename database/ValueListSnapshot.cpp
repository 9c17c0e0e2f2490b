#include "database/ValueListSnapshot.h"

#include "framework/Wildcard.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <numeric>
#include <ranges>
#include <stdexcept>

namespace {

// Hash slots per value at least, so a probe run stays short.
constexpr size_t kSlotsPerValue = 2;
constexpr size_t kMostBytes = UINT32_MAX;

size_t HashOf(std::string_view value)
{
    return std::hash<std::string_view>{}(value);
}

void Step(const ValueListSnapshot::BuildStep& step)
{
    if (step) {
        step();
    }
}

}  // namespace

void ValueListSnapshot::Rows::Add(std::string_view value, int id)
{
    if (m_ids.size() + 1 >= kNone || m_bytes.size() + value.size() > kMostBytes) {
        throw std::length_error("ValueListSnapshot: too many values");
    }
    m_bytes.append(value);
    m_starts.push_back(static_cast<uint32_t>(m_bytes.size()));
    m_ids.push_back(id);
}

ValueListSnapshot::ValueListSnapshot(Rows rows, const BuildStep& step)
    : m_bytes(std::move(rows.m_bytes)), m_starts(std::move(rows.m_starts)), m_ids(std::move(rows.m_ids))
{
    SortRows();
    m_bytes.shrink_to_fit();
    m_starts.shrink_to_fit();
    m_ids.shrink_to_fit();
    m_others.shrink_to_fit();
    if (!Indexed()) {
        return;
    }
    Step(step);
    IndexExact();
    std::vector<std::string_view> views = Views();
    Step(step);
    m_substrings = SubstringIndex(views);
    Step(step);
    m_patterns = WildcardPatternIndex(views);
}

ValueListSnapshot::ValueListSnapshot(const ValueMap& values)
    : ValueListSnapshot([&values] {
          Rows rows;
          for (const auto& [value, id] : values) {
              rows.Add(value, id);
          }
          return rows;
      }())
{
}

// Rows loaded in value order (the load's index gives them so) are taken as
// they are; others are put in order. Of rows of one value the one loaded
// last answers; the others are kept beside it.
void ValueListSnapshot::SortRows()
{
    const auto count = static_cast<uint32_t>(m_ids.size());
    bool ordered = true;
    for (uint32_t rank = 1; rank < count && ordered; ++rank) {
        ordered = ValueAt(rank - 1) < ValueAt(rank);
    }
    if (ordered) {
        return;
    }
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return ValueAt(a) < ValueAt(b); });
    std::string bytes;
    bytes.reserve(m_bytes.size());
    std::vector<uint32_t> starts{0};
    std::vector<int> ids;
    for (size_t end = 0; end < order.size();) {
        size_t first = end;
        while (end < order.size() && ValueAt(order[end]) == ValueAt(order[first])) {
            ++end;
        }
        bytes.append(ValueAt(order[first]));
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        ids.push_back(m_ids[order[end - 1]]);
        const auto rank = static_cast<uint32_t>(ids.size() - 1);
        for (size_t other = end - 1; other > first; --other) {
            m_others.emplace_back(rank, m_ids[order[other - 1]]);
        }
    }
    m_bytes = std::move(bytes);
    m_starts = std::move(starts);
    m_ids = std::move(ids);
}

std::vector<std::string_view> ValueListSnapshot::Views() const
{
    std::vector<std::string_view> views;
    views.reserve(m_ids.size());
    for (uint32_t rank = 0; rank < m_ids.size(); ++rank) {
        views.push_back(ValueAt(rank));
    }
    return views;
}

void ValueListSnapshot::IndexExact()
{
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

std::string_view ValueListSnapshot::ValueAt(uint32_t rank) const
{
    return std::string_view(m_bytes).substr(m_starts[rank], m_starts[rank + 1] - m_starts[rank]);
}

bool ValueListSnapshot::Hidden(uint32_t rank, const HiddenIds* hidden) const
{
    return IdAt(rank, hidden) == 0;
}

int ValueListSnapshot::IdAt(uint32_t rank, const HiddenIds* hidden) const
{
    if (rank == kNone) {
        return 0;
    }
    const auto shown = [hidden](int id) {
        return hidden == nullptr || !std::binary_search(hidden->begin(), hidden->end(), id);
    };
    if (shown(m_ids[rank])) {
        return m_ids[rank];
    }
    auto other = std::lower_bound(m_others.begin(), m_others.end(), rank,
                                  [](const std::pair<uint32_t, int>& entry, uint32_t at) { return entry.first < at; });
    for (; other != m_others.end() && other->first == rank; ++other) {
        if (shown(other->second)) {
            return other->second;
        }
    }
    return 0;
}

void ValueListSnapshot::ForEachId(uint32_t rank, const HiddenIds* hidden,
                                  const std::function<void(int id)>& visit) const
{
    const auto shown = [hidden](int id) {
        return hidden == nullptr || !std::binary_search(hidden->begin(), hidden->end(), id);
    };
    // The others of a rank are kept from the one loaded just before the
    // answering row back to the first.
    const auto begin =
        std::lower_bound(m_others.begin(), m_others.end(), rank,
                         [](const std::pair<uint32_t, int>& entry, uint32_t at) { return entry.first < at; });
    auto end = begin;
    while (end != m_others.end() && end->first == rank) {
        ++end;
    }
    for (auto other = std::make_reverse_iterator(end); other != std::make_reverse_iterator(begin); ++other) {
        if (shown(other->second)) {
            visit(other->second);
        }
    }
    if (shown(m_ids[rank])) {
        visit(m_ids[rank]);
    }
}

uint32_t ValueListSnapshot::RankOf(std::string_view value, const HiddenIds* hidden) const
{
    uint32_t found = kNone;
    if (!Indexed()) {
        const auto ranks = std::views::iota(uint32_t{0}, static_cast<uint32_t>(m_ids.size()));
        const auto at = std::ranges::lower_bound(ranks, value, {}, [this](uint32_t rank) { return ValueAt(rank); });
        found = at != ranks.end() && ValueAt(*at) == value ? *at : kNone;
    } else {
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = HashOf(value) & mask; m_slots[slot] != kNone; slot = (slot + 1) & mask) {
            if (ValueAt(m_slots[slot]) == value) {
                found = m_slots[slot];
                break;
            }
        }
    }
    return found != kNone && Hidden(found, hidden) ? kNone : found;
}

uint32_t ValueListSnapshot::FirstSubstring(std::string_view text, const HiddenIds* hidden) const
{
    if (!Indexed()) {
        for (uint32_t rank = 0; rank < m_ids.size(); ++rank) {
            if (text.find(ValueAt(rank)) != std::string_view::npos && !Hidden(rank, hidden)) {
                return rank;
            }
        }
        return kNone;
    }
    return m_substrings.First(
        text, [this](uint32_t rank) { return ValueAt(rank); },
        [this, hidden](uint32_t rank) { return Hidden(rank, hidden); });
}

// A value equal to the text matches it as a pattern too; only patterns
// before it in value order can still come first.
uint32_t ValueListSnapshot::FirstWildcard(std::string_view text, const HiddenIds* hidden) const
{
    if (!Indexed()) {
        for (uint32_t rank = 0; rank < m_ids.size(); ++rank) {
            if (Wildcard::Match(ValueAt(rank), text) && !Hidden(rank, hidden)) {
                return rank;
            }
        }
        return kNone;
    }
    const uint32_t first = m_patterns.FirstMatch(text, RankOf(text, hidden), Bytes(),
                                                 [this, hidden](uint32_t rank) { return Hidden(rank, hidden); });
    return first;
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
