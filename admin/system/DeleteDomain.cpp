#include "admin/system/DeleteDomain.h"

#include "database/DomainTable.h"
#include "framework/WholeNumber.h"

void DeleteDomain(const std::string& id)
{
    if (!WholeNumber::ReadId(id)) {
        return;
    }
    DomainTable().Delete(id);
}
