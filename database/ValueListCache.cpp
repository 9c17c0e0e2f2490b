#include "database/ValueListCache.h"

#include "database/ListReader.h"
#include "framework/Logger.h"
#include "framework/StringUtils.h"

#include <algorithm>
#include <malloc.h>
#include <stdexcept>

namespace {

constexpr int kLoadColumns = 2;
constexpr const char* kNullId = "0";
constexpr const char* kNullValue = "NULL";

// A large build leaves much passing memory (the rows read, the index's
// work) in the allocator's free lists; it goes back to the system.
void GiveBackMemory(size_t values)
{
    if (values >= ValueListCache::kTrimFrom) {
        malloc_trim(0);
    }
}

}  // namespace

ValueListCache::ValueListCache(const char* name, const char* loadStatement, ValueForm form, size_t overlayLimit)
    : m_name(name),
      m_loadStatement(loadStatement),
      m_form(form),
      m_overlayLimit(overlayLimit),
      m_base(std::make_shared<const ValueListSnapshot>()),
      m_copy(std::make_shared<const ValueListCopy>())
{
}

void ValueListCache::Load()
{
    m_mark.Changed();
    Publish();
}

ValueListCache::CopyPointer ValueListCache::Published() const
{
    std::lock_guard<std::mutex> lock(m_publishing);
    return m_copy;
}

void ValueListCache::Added(std::string_view value, int id)
{
    CopyPointer replaced;
    {
        std::lock_guard<std::mutex> lock(m_changes);
        const Change change{++m_lastChange, true, m_form != nullptr ? m_form(value) : std::string(value), id};
        m_log.push_back(change);
        Apply(change);
        replaced = PublishOverlay();
    }
}

void ValueListCache::Removed(const std::vector<int>& ids)
{
    if (ids.empty()) {
        return;
    }
    if (ids.size() > kOverlayLimit) {
        Changed();
        return;
    }
    CopyPointer replaced;
    {
        std::lock_guard<std::mutex> lock(m_changes);
        for (const int id : ids) {
            const Change change{++m_lastChange, false, {}, id};
            m_log.push_back(change);
            Apply(change);
        }
        replaced = PublishOverlay();
    }
}

void ValueListCache::Written(const SqlRows& rows, Effect effect)
{
    std::vector<int> ids;
    try {
        for (const SqlRow& row : rows) {
            ids.push_back(StringToInt(row.at(0).second));
            if (effect != Effect::kRemoves) {
                (void)row.at(1);
            }
        }
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogWarning, "%s - the list is read again - %s", m_name, e.what());
        Changed();
        return;
    }
    if (effect != Effect::kAdds) {
        Removed(ids);
    }
    if (effect != Effect::kRemoves) {
        for (size_t i = 0; i < rows.size(); ++i) {
            Added(rows[i][1].second, ids[i]);
        }
    }
}

void ValueListCache::Apply(const Change& change)
{
    if (change.added) {
        m_added.insert_or_assign(change.value, change.id);
        return;
    }
    std::erase_if(m_added, [&change](const auto& entry) { return entry.second == change.id; });
    const auto at = std::lower_bound(m_removed.begin(), m_removed.end(), change.id);
    if (at == m_removed.end() || *at != change.id) {
        m_removed.insert(at, change.id);
    }
}

ValueListCache::CopyPointer ValueListCache::PublishOverlay()
{
    ValueListSnapshot::Rows rows;
    for (const auto& [value, id] : m_added) {
        rows.Add(value, id);
    }
    CopyPointer copy = std::make_shared<const ValueListCopy>(
        m_base, std::make_shared<const ValueListSnapshot>(std::move(rows)), m_removed);
    std::lock_guard<std::mutex> lock(m_publishing);
    m_copy.swap(copy);
    return copy;
}

void ValueListCache::Publish()
{
    if (m_holds.load() > 0) {
        return;
    }
    std::lock_guard<std::mutex> building(m_building);
    PublishStale();
}

void ValueListCache::PublishLogged()
{
    ListReader::PublishLogged(m_name, [this] { Publish(); });
}

void ValueListCache::CompactLogged()
{
    ListReader::PublishLogged(m_name, [this] { Compact(); });
}

void ValueListCache::Compact()
{
    if (m_holds.load() > 0) {
        return;
    }
    std::lock_guard<std::mutex> building(m_building);
    if (m_mark.Stale()) {
        PublishStale();
        return;
    }
    CopyPointer copy;
    uint64_t coveredUpTo = 0;
    {
        std::lock_guard<std::mutex> lock(m_changes);
        if (m_added.size() + m_removed.size() < m_overlayLimit) {
            return;
        }
        copy = m_copy;
        coveredUpTo = m_lastChange;
    }
    // The copy holds every change told up to now: its rows are the list's,
    // each row of a value stored in several forms among them.
    ReplaceBase(
        [&copy] {
            ValueListSnapshot::Rows rows;
            copy->ForEachRow([&rows](std::string_view value, int id) { rows.Add(value, id); });
            copy.reset();
            return rows;
        },
        coveredUpTo);
}

// Under m_building. The read starts after `coveredUpTo` is taken: every
// change told up to it is in the rows read; those told later may be or not, and
// are kept beside the new base, where each one's effect is the same either
// way.
void ValueListCache::PublishStale()
{
    if (!m_mark.Stale()) {
        return;
    }
    const int count = m_mark.Count();
    uint64_t coveredUpTo = 0;
    {
        std::lock_guard<std::mutex> lock(m_changes);
        coveredUpTo = m_lastChange;
    }
    ReplaceBase([this] { return ReadRows(); }, coveredUpTo);
    m_mark.Built(count);
}

template <class Rows>
void ValueListCache::ReplaceBase(Rows rows, uint64_t coveredUpTo)
{
    auto base = std::make_shared<const ValueListSnapshot>(rows(), &ListReader::CheckGoingOn);
    ListReader::CheckGoingOn();
    const size_t values = base->Size();
    CopyPointer replaced;
    {
        std::lock_guard<std::mutex> lock(m_changes);
        m_base = std::move(base);
        std::erase_if(m_log, [coveredUpTo](const Change& change) { return change.sequence <= coveredUpTo; });
        m_added.clear();
        m_removed.clear();
        for (const Change& change : m_log) {
            Apply(change);
        }
        replaced = PublishOverlay();
    }
    // The old copy and its base go here, outside every lock; a lookup that
    // still holds them keeps them until it is done.
    replaced.reset();
    GiveBackMemory(values);
}

ValueListSnapshot::Rows ValueListCache::ReadRows() const
{
    ValueListSnapshot::Rows rows;
    ListReader::Read(m_loadStatement, [&](int argc, char** values) {
        if (argc != kLoadColumns) {
            return;
        }
        int id = 0;
        try {
            id = StringToInt(values[0] != nullptr ? values[0] : kNullId);
        } catch (const std::invalid_argument& e) {
            fwk::Logger::Log(fwk::kLogError, "%s::Publish - a row is left out - %s", m_name, e.what());
            return;
        }
        const std::string_view value = values[1] != nullptr ? values[1] : kNullValue;
        if (m_form != nullptr) {
            rows.Add(m_form(value), id);
        } else {
            rows.Add(value, id);
        }
    });
    return rows;
}
