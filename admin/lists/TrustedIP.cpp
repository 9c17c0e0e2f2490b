#include "admin/lists/TrustedIP.h"

#include "database/TrustedIPTable.h"

namespace {

constexpr AdminPage::Settings kSettings{"TrustedIP", false, false, "SelectedStyleSettings", false,
                                        "Lists->Trusted IPs"};

// The entries in description order, as the page lists them.
const ListRows::Shape kShape{"trusted_ip", "trusted_ip_id", "description", "ip", "ip", "description"};

}  // namespace

TrustedIP::TrustedIP() : IPListPage("TrustedIP.srv", kSettings, "AllTrustedIPs", kShape) {}

Pointer<WebServlet> TrustedIP::Clone()
{
    return MakePointer<TrustedIP>();
}

std::unique_ptr<IPListTable> TrustedIP::MakeTable(const std::string& rowTemplate)
{
    return std::make_unique<TrustedIPTable>(rowTemplate);
}
