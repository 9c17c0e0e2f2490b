#include "database/ValueListCache.h"

#include "database/ZarnDatabase.h"
#include "framework/MutexWrite.h"
#include "framework/StringUtils.h"

namespace {

constexpr const char* kNullId = "0";
constexpr const char* kNullValue = "NULL";

}  // namespace

void ValueListCache::AddRow(int argc, char** values)
{
    if (argc != kLoadColumns) {
        return;
    }
    const int id = StringToInt(values[0] != nullptr ? values[0] : kNullId);
    const std::string_view value = values[1] != nullptr ? values[1] : kNullValue;
    m_cache.Add(m_form != nullptr ? m_form(value) : std::string(value), id);
}

void ValueListCache::Load(ZarnDatabase& database, const char* loadStatement)
{
    {
        MutexWrite lock(m_list.Lock());
        database.Execute(loadStatement);
    }
    m_list.Changed();
}

ValueListCache::SnapshotPointer ValueListCache::Current(ZarnDatabase& database, const char* loadStatement)
{
    return m_list.Current([&] {
        m_cache.Clear();
        database.Execute(loadStatement);
        return std::make_shared<const ValueListSnapshot>(m_cache.CopyValueMap());
    });
}
