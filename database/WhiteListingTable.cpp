#include "database/WhiteListingTable.h"

#include "database/DatabaseSchema.h"
#include "mail/DomainName.h"

namespace {

ValueListCache& Cache()
{
    // Rows are found in the one form of a list value.
    static ValueListCache cache(&DomainName::OfListValue);
    return cache;
}

constexpr ValueListTable::Definition kDefinition{
    "WhiteListingTable", "white_listing", "white_id", static_cast<int>(SettingGroup::kWhiteListingFrom),
    "select white_id, value from white_listing order by value;"};

}  // namespace

WhiteListingTable::WhiteListingTable() : ValueListTable(kDefinition, Cache()) {}
