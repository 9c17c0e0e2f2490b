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
    m_cache.Add(values[1] != nullptr ? values[1] : kNullValue, id);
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
