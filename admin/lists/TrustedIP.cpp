#include "admin/lists/TrustedIP.h"

#include "database/TrustedIPTable.h"

namespace {

constexpr AdminPage::Settings kSettings{"TrustedIP", false, false, "SelectedStyleSettings", false,
                                        "Lists->Trusted IPs"};

}  // namespace

TrustedIP::TrustedIP() : IPListPage("TrustedIP.srv", kSettings, "AllTrustedIPs") {}

Pointer<WebServlet> TrustedIP::Clone()
{
    return MakePointer<TrustedIP>();
}

std::unique_ptr<IPListTable> TrustedIP::MakeTable(const std::string& rowTemplate)
{
    return std::make_unique<TrustedIPTable>(rowTemplate);
}
