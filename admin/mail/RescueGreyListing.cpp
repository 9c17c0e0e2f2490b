#include "admin/mail/RescueGreyListing.h"

#include "database/ZarnDatabase.h"

#include <optional>

namespace {

LinkPage::Settings MakeSettings(const char* className)
{
    return {{"Rescue"},
            className,
            "Rescue",
            RescueGreyListing::kFailure,
            RescueGreyListing::kMustLogin,
            "RescueEmailForm.tmpl",
            "Rescue email"};
}

}  // namespace

RescueGreyListing::RescueGreyListing()
    : RescueGreyListing("RescueGreyListing.srv", "RescueGreyListing", MailRescue::kRescueGreyListing)
{
}

RescueGreyListing::RescueGreyListing(std::string path, const char* className, const MailRescue::Variant& variant)
    : LinkPage(std::move(path), MakeSettings(className)), m_variant(variant)
{
}

Pointer<WebServlet> RescueGreyListing::Clone()
{
    return MakePointer<RescueGreyListing>();
}

void RescueGreyListing::Act(const std::vector<std::string>& values)
{
    DoRescue(values.at(0));
}

void RescueGreyListing::DoRescue(const std::string& id)
{
    // The link carries the row id in Base64; anything else names no row.
    const std::optional<int> row = ZarnDatabase::DecodeId(id);
    if (!row) {
        SetFeedback(m_variant.store == MailRescue::Store::kGreyListing ? MailRescue::kGreyMissing
                                                                        : MailRescue::kQuarantineMissing,
                    "Error");
        return;
    }
    const MailRescue::Outcome outcome = MailRescue(m_variant, m_loginUserId).Rescue(*row);
    SetFeedback(outcome.message, outcome.type.c_str());
}
