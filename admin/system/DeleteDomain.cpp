#include "admin/system/DeleteDomain.h"

#include "database/DomainTable.h"
#include "framework/Regex.h"

void DeleteDomain(const std::string& id)
{
    if (!IsDigits(id)) {
        return;
    }
    DomainTable().Delete(id);
}
