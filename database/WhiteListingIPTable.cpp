#include "database/WhiteListingIPTable.h"

#include <utility>

namespace {

ListCache<IPListSnapshot>& List()
{
    static ListCache<IPListSnapshot> list;
    return list;
}

constexpr IPListTable::Definition kDefinition{
    "WhiteListingIPTable", "white_listing_ip", "white_ip_id",
    "select white_ip_id, ip, description from white_listing_ip order by description;"};

}  // namespace

WhiteListingIPTable::WhiteListingIPTable(std::string rowTemplate)
    : IPListTable(kDefinition, List(), std::move(rowTemplate))
{
}

void WhiteListingIPTable::Migrate30()
{
    Migrate("Migrate30", SchemaTable::kWhiteListingIp);
}
