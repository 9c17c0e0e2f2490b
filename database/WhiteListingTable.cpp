#include "database/WhiteListingTable.h"

#include "database/DatabaseSchema.h"

namespace {

ValueListCache& Cache()
{
    static ValueListCache cache;
    return cache;
}

constexpr ValueListTable::Definition kDefinition{
    "WhiteListingTable", "white_listing", "white_id", static_cast<int>(SettingGroup::kWhiteListingFrom),
    "select white_id, value from white_listing order by value;"};

}  // namespace

WhiteListingTable::WhiteListingTable() : ValueListTable(kDefinition, Cache()) {}
