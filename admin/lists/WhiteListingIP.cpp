#include "admin/lists/WhiteListingIP.h"

#include "database/WhiteListingIPTable.h"

namespace {

constexpr AdminPage::Settings kSettings{"WhiteListingIP", false, false, "SelectedStyleGFilters", false,
                                        "Lists->White IP list"};

// The entries in description order, as the page lists them.
const ListRows::Shape kShape{"white_listing_ip", "white_ip_id", "description", "ip", "ip", "description"};

}  // namespace

WhiteListingIP::WhiteListingIP() : IPListPage("WhiteListingIP.srv", kSettings, "AllWhiteListingIPs", kShape) {}

Pointer<WebServlet> WhiteListingIP::Clone()
{
    return MakePointer<WhiteListingIP>();
}

std::unique_ptr<IPListTable> WhiteListingIP::MakeTable(const std::string& rowTemplate)
{
    return std::make_unique<WhiteListingIPTable>(rowTemplate);
}
