/*
 * Leaves both the match and the deletion to one DomainTable call.
 */
#include "admin/system/DeleteDomain.h"

#include "database/DomainTable.h"

bool DeleteDomain(int id, const std::string& shown)
{
    return DomainTable().Delete(id, shown);
}
