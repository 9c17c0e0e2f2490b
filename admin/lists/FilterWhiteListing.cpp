#include "admin/lists/FilterWhiteListing.h"

namespace {

constexpr AdminPage::Settings kSettings{"FilterWhiteListing", false, false, "SelectedStyleGFilters", false};

}  // namespace

FilterWhiteListing::FilterWhiteListing()
    : FilterListPage("FilterWhiteListing.srv", kSettings, FilterListTransfer::List::kWhite, "AllFilterWhiteListings")
{
}

Pointer<WebServlet> FilterWhiteListing::Clone()
{
    return MakePointer<FilterWhiteListing>();
}
