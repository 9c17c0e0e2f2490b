#include "database/BypassTable.h"

#include "database/DatabaseSchema.h"

namespace {

ValueListCache& Cache()
{
    static ValueListCache cache;
    return cache;
}

constexpr ValueListTable::Definition kDefinition{"BypassTable", "bypass", "bypass_id",
                                                 static_cast<int>(SettingGroup::kBypass),
                                                 "select bypass_id, value from bypass order by value;"};

}  // namespace

BypassTable::BypassTable() : ValueListTable(kDefinition, Cache()) {}
