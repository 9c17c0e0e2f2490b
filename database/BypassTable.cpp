#include "database/BypassTable.h"

#include "database/DatabaseSchema.h"
#include "mail/DomainName.h"

namespace {

constexpr ValueListTable::Definition kDefinition{"BypassTable", "bypass", "bypass_id", "value",
                                                 static_cast<int>(SettingGroup::kBypass),
                                                 "select bypass_id, value from bypass order by value;"};

ValueListCache& Cache()
{
    // Rows are found in the one form of a list value.
    static ValueListCache cache(kDefinition.className, kDefinition.loadStatement, &DomainName::OfListValue);
    return cache;
}

}  // namespace

BypassTable::BypassTable() : ValueListTable(kDefinition, Cache()) {}
