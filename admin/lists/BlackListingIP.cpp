#include "admin/lists/BlackListingIP.h"

#include "database/BlackListingIPTable.h"

namespace {

constexpr AdminPage::Settings kSettings{"BlackListingIP", false, false, "SelectedStyleSFilters", false,
                                        "Lists->Black IP list"};

// The entries in description order, as the page lists them.
const ListRows::Shape kShape{"black_listing_ip", "black_ip_id", "description", "ip", "ip", "description"};

}  // namespace

BlackListingIP::BlackListingIP() : IPListPage("BlackListingIP.srv", kSettings, "AllBlackListingIPs", kShape) {}

Pointer<WebServlet> BlackListingIP::Clone()
{
    return MakePointer<BlackListingIP>();
}

std::unique_ptr<IPListTable> BlackListingIP::MakeTable(const std::string& rowTemplate)
{
    return std::make_unique<BlackListingIPTable>(rowTemplate);
}
