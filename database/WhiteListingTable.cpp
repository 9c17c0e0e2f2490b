#include "database/WhiteListingTable.h"

#include "database/DatabaseSchema.h"
#include "mail/DomainName.h"

namespace {

constexpr ValueListTable::Definition kDefinition{"WhiteListingTable", "white_listing", "white_id", "value",
                                                 static_cast<int>(SettingGroup::kWhiteListingFrom),
                                                 "select white_id, value from white_listing order by value;"};

ValueListCache& Cache()
{
    // Rows are found in the one form of a list value.
    static ValueListCache cache(kDefinition.className, kDefinition.loadStatement, &DomainName::OfListValue);
    return cache;
}

}  // namespace

WhiteListingTable::WhiteListingTable() : ValueListTable(kDefinition, Cache()) {}
