#pragma once
// The grey-listed mail: search, paging and rescue (MailViewPage).

#include "admin/mail/MailViewPage.h"

class GrayListing : public MailViewPage {
public:
    GrayListing();

    Pointer<WebServlet> Clone() override;
    void DoHead(WebRequest& request, WebResponse& response) override;

    // Sends the row's mail to the MTA (one rescued before only when
    // again); the outcome goes to the feedback.
    void DoRescue(int id, const std::string& again);

protected:
    std::string CurrentRows(const std::string& rowTemplate) override;
    std::string SearchRows(const std::string& rowTemplate, const std::string& to) override;
    void RescueRow(int id, const std::string& again, WebResponse& response) override;
    [[nodiscard]] const MailRescue::Variant& RescueVariant() const override;
};
