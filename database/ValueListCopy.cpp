#include "database/ValueListCopy.h"

#include <algorithm>

namespace {

constexpr uint32_t kNone = ValueListSnapshot::kNone;

}  // namespace

ValueListCopy::ValueListCopy()
    : m_base(std::make_shared<const ValueListSnapshot>()), m_added(std::make_shared<const ValueListSnapshot>())
{
}

ValueListCopy::ValueListCopy(SnapshotPointer base, SnapshotPointer added, HiddenIds removed)
    : m_base(std::move(base)), m_added(std::move(added)), m_removed(std::move(removed))
{
}

int ValueListCopy::IdOfSmallerValue(uint32_t baseRank, uint32_t addedRank) const
{
    if (baseRank == kNone || (addedRank != kNone && m_added->ValueAt(addedRank) <= m_base->ValueAt(baseRank))) {
        return m_added->IdAt(addedRank);
    }
    return m_base->IdAt(baseRank, Removed());
}

int ValueListCopy::Find(std::string_view value) const
{
    return IdOfSmallerValue(m_base->RankOf(value, Removed()), m_added->RankOf(value));
}

int ValueListCopy::FindSubstring(std::string_view text) const
{
    return IdOfSmallerValue(m_base->FirstSubstring(text, Removed()), m_added->FirstSubstring(text));
}

int ValueListCopy::FindWildcard(std::string_view text) const
{
    return IdOfSmallerValue(m_base->FirstWildcard(text, Removed()), m_added->FirstWildcard(text));
}

// The two in step by value, as a merge of sorted runs; an equal value is
// the addition's.
void ValueListCopy::ForEach(const Visit& visit) const
{
    const auto baseSize = static_cast<uint32_t>(m_base->Size());
    const auto addedSize = static_cast<uint32_t>(m_added->Size());
    uint32_t b = 0;
    uint32_t a = 0;
    while (b < baseSize || a < addedSize) {
        const int baseId = b < baseSize ? m_base->IdAt(b, Removed()) : 0;
        if (b < baseSize && baseId == 0) {
            ++b;
            continue;
        }
        if (a == addedSize || (b < baseSize && m_base->ValueAt(b) < m_added->ValueAt(a))) {
            visit(m_base->ValueAt(b), baseId);
            ++b;
            continue;
        }
        if (b < baseSize && m_base->ValueAt(b) == m_added->ValueAt(a)) {
            ++b;
        }
        visit(m_added->ValueAt(a), m_added->IdAt(a));
        ++a;
    }
}

void ValueListCopy::ForEachRow(const Visit& visit) const
{
    const auto baseSize = static_cast<uint32_t>(m_base->Size());
    const auto addedSize = static_cast<uint32_t>(m_added->Size());
    uint32_t b = 0;
    uint32_t a = 0;
    while (b < baseSize || a < addedSize) {
        if (a == addedSize || (b < baseSize && m_base->ValueAt(b) <= m_added->ValueAt(a))) {
            const std::string_view value = m_base->ValueAt(b);
            m_base->ForEachId(b, Removed(), [&](int id) { visit(value, id); });
            ++b;
            continue;
        }
        visit(m_added->ValueAt(a), m_added->IdAt(a));
        ++a;
    }
}

ValueListCopy::ValueMap ValueListCopy::Values() const
{
    ValueMap values;
    ForEach([&values](std::string_view value, int id) { values.emplace_hint(values.end(), value, id); });
    return values;
}

ValueListCopy::IdMap ValueListCopy::Ids() const
{
    IdMap ids;
    ForEach([&ids](std::string_view value, int id) { ids.emplace(id, value); });
    return ids;
}

size_t ValueListCopy::Size() const
{
    if (!m_removed.empty()) {
        size_t size = 0;
        ForEach([&size](std::string_view, int) { ++size; });
        return size;
    }
    size_t size = m_base->Size() + m_added->Size();
    for (uint32_t rank = 0; rank < m_added->Size(); ++rank) {
        if (m_base->RankOf(m_added->ValueAt(rank)) != kNone) {
            --size;
        }
    }
    return size;
}
