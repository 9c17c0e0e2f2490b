#include "database/BlackListingTable.h"

#include "database/DatabaseSchema.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

namespace {

ValueListCache& Cache()
{
    // Rows are found in the one form of a list value.
    static ValueListCache cache(&DomainName::OfListValue);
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
    // A row stored in another form goes too: the list finds it under the
    // form.
    const std::string form = DomainName::OfListValue(value);
    int id = 0;
    try {
        const ValueMap listed = List();
        const auto found = listed.find(form);
        id = found == listed.end() ? 0 : found->second;
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "BlackListingTable::Delete - failed - %s", e.what());
    }
    Write("Delete", "delete from black_listing where group_id = " + std::to_string(kGroup) + " and (value = " +
                        Quote(form) + " or black_id = " + std::to_string(id) + ");");
}
