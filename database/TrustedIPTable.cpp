#include "database/TrustedIPTable.h"

#include <utility>

namespace {

ListCache<IPListSnapshot>& List()
{
    static ListCache<IPListSnapshot> list;
    return list;
}

constexpr IPListTable::Definition kDefinition{
    "TrustedIPTable", "trusted_ip", "trusted_ip_id",
    "select trusted_ip_id, ip, description from trusted_ip order by description;"};

}  // namespace

TrustedIPTable::TrustedIPTable(std::string rowTemplate)
    : IPListTable(kDefinition, List(), std::move(rowTemplate))
{
}

void TrustedIPTable::Migrate38()
{
    Migrate("Migrate38", SchemaTable::kTrustedIp);
}
