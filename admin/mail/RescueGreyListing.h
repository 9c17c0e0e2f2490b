#pragma once
// The page that a digest mail's rescue link of a grey-listed mail opens:
// it shows the mail the link names ("Rescue", the Base64 text of its row
// id), and its button delivers that mail to its recipients and shows the
// outcome. RescueQuarantine is the same page for quarantined mail.
//
// A clone serves one request on one connection thread.

#include "admin/mail/LinkPage.h"
#include "admin/mail/MailRescue.h"

class RescueGreyListing : public LinkPage {
public:
    static constexpr const char* kFailure = "Failed to rescue this email...";
    static constexpr const char* kMustLogin = "Must login to rescue this email...";
    static constexpr const char* kQuestion = "Rescue this email to its recipients?";

    RescueGreyListing();

    Pointer<WebServlet> Clone() override;

    // The rescue of the row whose id the link carries; a mail rescued
    // before only with the one-use value of its question (again), else the
    // question to send it again, or for a value used already nothing.
    void DoRescue(const std::string& id, const std::string& again = {});

protected:
    RescueGreyListing(std::string path, const char* className, const MailRescue::Variant& variant);

    bool Summarise(const std::vector<std::string>& values, std::string& summary) override;
    void Act(const std::vector<std::string>& values) override;

private:
    // The text for a row that is not stored (any more).
    const char* Missing() const;
    Question AgainQuestion(int row) const;

    const MailRescue::Variant& m_variant;
};
