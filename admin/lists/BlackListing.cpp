#include "admin/lists/BlackListing.h"

namespace {

constexpr AdminPage::Settings kSettings{"BlackListing", false, false, "SelectedStyleSFilters", false,
                                        "Lists->Black list"};
constexpr AddressListPage::ListTexts kTexts{
    AddressListTransfer::List::kBlackListing,
    "AllBlackListings",
    "Add filter",
    "Change Filter",
    "Invalid email must contain the following characters a-z0-9.@+-_",
    true,
};

}  // namespace

BlackListing::BlackListing() : AddressListPage("BlackListing.srv", kSettings, kTexts)
{
}

Pointer<WebServlet> BlackListing::Clone()
{
    return MakePointer<BlackListing>();
}
