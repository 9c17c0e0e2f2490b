#include "database/BlackListingTable.h"

#include "database/DatabaseSchema.h"
#include "framework/TraceInstance.h"

namespace {

ValueListCache& Cache()
{
    static ValueListCache cache;
    return cache;
}

constexpr int kGroup = static_cast<int>(SettingGroup::kBlackListingFrom);

constexpr ValueListTable::Definition kDefinition{"BlackListingTable", "black_listing", "black_id", kGroup,
                                                 "select black_id, value from black_listing order by value;"};

}  // namespace

BlackListingTable::BlackListingTable() : ValueListTable(kDefinition, Cache()) {}

void BlackListingTable::Delete(const std::string& value)
{
    TraceInstance trace("BlackListingTable::Delete");
    Write("Delete", "delete from black_listing where group_id = " + std::to_string(kGroup) +
                        " and value = " + Quote(value) + ";");
}
