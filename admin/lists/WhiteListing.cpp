#include "admin/lists/WhiteListing.h"

namespace {

constexpr AdminPage::Settings kSettings{"WhiteListing", false, false, "SelectedStyleGFilters", false,
                                        "Lists->White list"};
constexpr AddressListPage::ListTexts kTexts{
    AddressListTransfer::List::kWhiteListing,
    "AllWhiteListings",
    "Add filter",
    "Change Filter",
    "Invalid email must contain the following charactors a-z0-9.@+-_",
    false,
};

}  // namespace

WhiteListing::WhiteListing() : AddressListPage("WhiteListing.srv", kSettings, kTexts)
{
}

Pointer<WebServlet> WhiteListing::Clone()
{
    return MakePointer<WhiteListing>();
}
