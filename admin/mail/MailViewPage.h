#pragma once
// The common part of the quarantine and grey-listing views: a search by
// sender, recipient, subject and date, one page of rows at a time with next
// and previous links, and the rescue of a listed mail ("Rescue" with the
// row's id, "OffSet" the page to show after it). A rescue link only asks;
// the question's post acts, and a mail rescued before is sent again only
// from the question that says so ("Again"). The search is kept in the
// web session, shared with the other mail views. A mail user only ever
// sees, searches and rescues the mail of his own addresses.
//
// A clone serves one request on one connection thread.

#include "admin/mail/MailRescue.h"
#include "admin/mail/OwnAddresses.h"
#include "web/AdminPage.h"

#include <string>
#include <vector>

class MailViewPage : public AdminPage {
public:
    static constexpr const char* kTooShort = "Must have 3 or more characters";
    static constexpr const char* kNotYours = "Only your own addresses can be searched";
    static constexpr const char* kBadOffset = "Invalid page offset";
    static constexpr const char* kBadId = "Invalid email id";
    static constexpr const char* kBadLines = "Invalid number of rows";
    static constexpr const char* kBadDate = "Invalid date choice";
    static constexpr const char* kRescueQuestion = "Rescue this mail and send it to its recipients?";
    static constexpr const char* kRescueButton = "Rescue";
    static constexpr const char* kFileQuestion = "Rescue this mail to the file rescue.txt?";
    static constexpr const char* kFileButton = "Save to file";

    // className names the templates (Form, FormHeader, Results); toFieldId
    // is the id of the recipient field; heading is the page's own.
    MailViewPage(std::string path, const char* className, const char* toFieldId, const char* heading);

    void DoPost(WebRequest& request, WebResponse& response) override;

protected:
    std::vector<const char*> GetActionNames() const override { return {"Rescue"}; }
    std::vector<const char*> GetConfirmedActionNames() const override { return {"Rescue"}; }
    std::vector<const char*> GetCarriedNames() const override { return {"OffSet"}; }
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void RefuseUnasked(const std::string& action, const std::string& value) override;
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

    // The page's table: the newest rows up to the date choice, or a search
    // from the offset.
    virtual std::string CurrentRows(const std::string& rowTemplate, const std::string& date,
                                    const std::string& lines) = 0;
    virtual std::string SearchRows(const std::string& rowTemplate, const std::string& to,
                                   const std::string& offset) = 0;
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

    std::string m_emailFrom;
    std::string m_emailTo;
    std::string m_emailSubject;
    std::string m_emailDate = "0";
    std::string m_emailLines = "50";

private:
    // Strict numbers from the form; false with the page's error set.
    bool CheckFormNumbers();
    bool RescueRequested(WebRequest& request, WebResponse& response);
    void DisplayEmailToView(std::string& page);
    void AddResultBlock(std::string& page, WebResponse& response, const std::string& rows);
    void StoreSearch();

    std::string m_className;
    std::string m_toFieldId;
    std::string m_nextOffset = "0";
    std::string m_prevOffset = "0";
    // The page a rescue was asked from.
    std::string m_rescueOffset = "0";
    // What the page lists: the newest rows, a search, or nothing.
    enum class Listing { kNone, kCurrent, kSearch } m_listing = Listing::kNone;
    bool m_storeSearch = false;
    OwnAddresses m_ownAddresses;
};
