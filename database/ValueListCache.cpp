#include "database/ValueListCache.h"

#include "database/ZarnDatabase.h"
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
    m_list.Changed();
    Publish(database, loadStatement);
}

void ValueListCache::Publish(ZarnDatabase& database, const char* loadStatement)
{
    m_list.Publish([&] {
        m_cache.Clear();
        database.Execute(loadStatement);
        auto built = std::make_shared<const ValueListSnapshot>(m_cache.CopyValueMap());
        // The values live on in the copy; the map's own memory goes now.
        m_cache.Clear();
        return built;
    });
}
