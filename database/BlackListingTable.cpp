#include "database/BlackListingTable.h"

#include "database/DatabaseSchema.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

namespace {

constexpr int kGroup = static_cast<int>(SettingGroup::kBlackListingFrom);

constexpr ValueListTable::Definition kDefinition{"BlackListingTable", "black_listing", "black_id", "value", kGroup,
                                                 "select black_id, value from black_listing order by value;"};

ValueListCache& Cache()
{
    // Rows are found in the one form of a list value.
    static ValueListCache cache(kDefinition.className, kDefinition.loadStatement, &DomainName::OfListValue);
    return cache;
}

}  // namespace

BlackListingTable::BlackListingTable() : ValueListTable(kDefinition, Cache()) {}

void BlackListingTable::Delete(const std::string& value)
{
    TraceInstance trace("BlackListingTable::Delete");
    // A row stored in another form goes too: the list finds it under the
    // form.
    const std::string form = DomainName::OfListValue(value);
    const int id = Find(form);
    Write("Delete", "delete from black_listing where group_id = " + std::to_string(kGroup) + " and (value = " +
                        Quote(form) + " or black_id = " + std::to_string(id) + ") returning black_id;");
}
