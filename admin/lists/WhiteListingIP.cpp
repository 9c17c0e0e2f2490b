#include "admin/lists/WhiteListingIP.h"

#include "database/WhiteListingIPTable.h"

namespace {

constexpr AdminPage::Settings kSettings{"WhiteListingIP", false, false, "SelectedStyleGFilters", false,
                                        "Lists->White IP list"};

}  // namespace

WhiteListingIP::WhiteListingIP() : IPListPage("WhiteListingIP.srv", kSettings, "AllWhiteListingIPs") {}

Pointer<WebServlet> WhiteListingIP::Clone()
{
    return MakePointer<WhiteListingIP>();
}

std::unique_ptr<IPListTable> WhiteListingIP::MakeTable(const std::string& rowTemplate)
{
    return std::make_unique<WhiteListingIPTable>(rowTemplate);
}
