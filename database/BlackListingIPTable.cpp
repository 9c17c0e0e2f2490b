#include "database/BlackListingIPTable.h"

#include <utility>

namespace {

ListCache<IPListSnapshot>& List()
{
    static ListCache<IPListSnapshot> list;
    return list;
}

constexpr IPListTable::Definition kDefinition{
    "BlackListingIPTable", "black_listing_ip", "black_ip_id",
    "select black_ip_id, ip, description from black_listing_ip order by description;"};

}  // namespace

BlackListingIPTable::BlackListingIPTable(std::string rowTemplate)
    : IPListTable(kDefinition, List(), std::move(rowTemplate))
{
}

void BlackListingIPTable::Migrate30()
{
    Migrate("Migrate30", SchemaTable::kBlackListingIp);
}
