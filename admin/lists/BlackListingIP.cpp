#include "admin/lists/BlackListingIP.h"

#include "database/BlackListingIPTable.h"

namespace {

constexpr AdminPage::Settings kSettings{"BlackListingIP", false, false, "SelectedStyleSFilters", false,
                                        "Lists->Black IP list"};

}  // namespace

BlackListingIP::BlackListingIP() : IPListPage("BlackListingIP.srv", kSettings, "AllBlackListingIPs") {}

Pointer<WebServlet> BlackListingIP::Clone()
{
    return MakePointer<BlackListingIP>();
}

std::unique_ptr<IPListTable> BlackListingIP::MakeTable(const std::string& rowTemplate)
{
    return std::make_unique<BlackListingIPTable>(rowTemplate);
}
