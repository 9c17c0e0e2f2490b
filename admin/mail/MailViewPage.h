#pragma once
// The common part of the quarantine and grey-listing views: the search of
// the mail views (MailSearchPage) and the rescue of a listed mail
// ("Rescue" with the row's id, "OffSet" the page to show after it). A
// rescue link only asks; the question's post acts, and a mail rescued
// before is sent again only from the question that says so ("Again"). A
// mail user only ever rescues the mail of his own addresses.
//
// A clone serves one request on one connection thread.

#include "admin/mail/MailRescue.h"
#include "admin/mail/MailSearchPage.h"

#include <string>
#include <vector>

class MailViewPage : public MailSearchPage {
public:
    static constexpr const char* kBadId = "Invalid email id";
    static constexpr const char* kRescueQuestion = "Rescue this mail and send it to its recipients?";
    static constexpr const char* kRescueButton = "Rescue";
    static constexpr const char* kFileQuestion = "Rescue this mail to the file rescue.txt?";
    static constexpr const char* kFileButton = "Save to file";

    // className names the templates (Form, FormHeader, Results); toFieldId
    // is the id of the recipient field; heading is the page's own.
    MailViewPage(std::string path, const char* className, const char* toFieldId, const char* heading);

protected:
    std::vector<const char*> GetActionNames() const override { return {"Rescue"}; }
    std::vector<const char*> GetConfirmedActionNames() const override { return {"Rescue"}; }
    std::vector<const char*> GetCarriedNames() const override { return {"OffSet"}; }
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void RefuseUnasked(const std::string& action, const std::string& value) override;
    // A rescue, then the stored search from the rescue's page or the link's.
    void GetActions(WebRequest& request, WebResponse& response) override;

    // Rescues the row (one rescued before only with the one-use value of
    // its question, again) and reports
    // through the feedback (ShowOutcome); may answer the request itself (a
    // file), after which no page follows.
    virtual void RescueRow(int id, const std::string& again, WebResponse& response) = 0;
    // The store the page rescues from.
    [[nodiscard]] virtual const MailRescue::Variant& RescueVariant() const = 0;
    // The rescue hands the mail to the browser instead of sending it.
    [[nodiscard]] virtual bool RescuesToFile() const { return false; }
    // The outcome in the feedback; a mail rescued before also gets the
    // question that sends it again.
    void ShowOutcome(const MailRescue::Outcome& outcome, int id);

private:
    bool RescueRequested(WebRequest& request, WebResponse& response);

    // The page a rescue was asked from.
    std::string m_rescueOffset = "0";
};
