#pragma once
// The page that a digest mail's rescue link of a grey-listed mail opens:
// the mail the link names ("Rescue", the Base64 text of its row id) is
// delivered to its recipients and the outcome shown. RescueQuarantine is
// the same page for quarantined mail.
//
// A clone serves one request on one connection thread.

#include "admin/mail/LinkPage.h"
#include "admin/mail/MailRescue.h"

class RescueGreyListing : public LinkPage {
public:
    static constexpr const char* kFailure = "Failed to rescue this email...";
    static constexpr const char* kMustLogin = "Must login to rescue this email...";

    RescueGreyListing();

    Pointer<WebServlet> Clone() override;

    // The rescue of the row whose id the link carries.
    void DoRescue(const std::string& id);

protected:
    RescueGreyListing(std::string path, const char* className, const MailRescue::Variant& variant);

    void Act(const std::vector<std::string>& values) override;

private:
    const MailRescue::Variant& m_variant;
};
