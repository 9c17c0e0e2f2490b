#include "admin/lists/FilterWhiteListing.h"

namespace {

constexpr AdminPage::Settings kSettings{"FilterWhiteListing", false, false, "SelectedStyleGFilters", false,
                                        "Filters->Custom white"};

}  // namespace

FilterWhiteListing::FilterWhiteListing()
    : FilterListPage("FilterWhiteListing.srv", kSettings, FilterListTransfer::List::kWhite, "AllFilterWhiteListings")
{
}

Pointer<WebServlet> FilterWhiteListing::Clone()
{
    return MakePointer<FilterWhiteListing>();
}
