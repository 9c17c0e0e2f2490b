#include "admin/lists/FilterBlackListing.h"

namespace {

constexpr AdminPage::Settings kSettings{"FilterBlackListing", false, false, "SelectedStyleSFilters", false,
                                        "Filters->Custom black"};

}  // namespace

FilterBlackListing::FilterBlackListing()
    : FilterListPage("FilterBlackListing.srv", kSettings, FilterListTransfer::List::kBlack, "AllFilterBlackListings")
{
}

Pointer<WebServlet> FilterBlackListing::Clone()
{
    return MakePointer<FilterBlackListing>();
}
