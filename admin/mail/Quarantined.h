#pragma once
// The quarantined mail: search, paging and rescue (MailViewPage). With the
// setting use_rescue_to_file at 1 a rescue hands the stored mail to the
// browser as the file "rescue.txt" instead of sending it to the MTA.

#include "admin/mail/MailViewPage.h"

class Quarantined : public MailViewPage {
public:
    static constexpr const char* kFileName = "rescue.txt";
    static constexpr const char* kFileFailed = "Failed rescued email to file rescue.txt";
    static constexpr const char* kFileSaved = "Successfully rescued email from: %s to file rescue.txt";

    Quarantined();

    Pointer<WebServlet> Clone() override;

    // Sends the row's mail to the MTA (one rescued before only when
    // again); the outcome goes to the feedback.
    void DoRescue(int id, const std::string& again);
    // Answers the request with the row's stored mail as an attachment; a
    // row that is gone, empty or not the user's gets the failure feedback.
    void RescueToFile(int id, WebResponse& response);

protected:
    void GetActions(WebRequest& request, WebResponse& response) override;
    std::string CurrentRows(const std::string& rowTemplate) override;
    std::string SearchRows(const std::string& rowTemplate, const std::string& to) override;
    void RescueRow(int id, const std::string& again, WebResponse& response) override;
    [[nodiscard]] const MailRescue::Variant& RescueVariant() const override;
    [[nodiscard]] bool RescuesToFile() const override;

private:
    bool m_rescueToFile = false;
};
