#include "admin/lists/Bypass.h"

namespace {

constexpr AdminPage::Settings kSettings{"Bypass", false, false, "SelectedStyleSettings", false, "Lists->Bypass"};
constexpr AddressListPage::ListTexts kTexts{
    AddressListTransfer::List::kBypass,
    "AllBypasss",
    "Add bypass",
    "Change bypass",
    "Invalid email must contain the following charactors a-z0-9.@+-_",
    false,
};

}  // namespace

Bypass::Bypass() : AddressListPage("Bypass.srv", kSettings, kTexts)
{
}

Pointer<WebServlet> Bypass::Clone()
{
    return MakePointer<Bypass>();
}
