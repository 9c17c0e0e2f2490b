#include "admin/system/DeleteDomain.h"

#include "database/DomainTable.h"

void DeleteDomain(int id)
{
    DomainTable().Delete(id);
}
