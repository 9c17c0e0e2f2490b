#pragma once
// The common part of the quarantine and grey-listing views: a search by
// sender, recipient, subject and date, one page of rows at a time with next
// and previous links, and the rescue of a listed mail ("Rescue" with the
// row's id, "OffSet" the page to show after it). The search is kept in the
// web session, shared with the other mail views. A mail user only ever
// sees, searches and rescues the mail of his own addresses.
//
// A clone serves one request on one connection thread.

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

    // className names the templates (Form, FormHeader, Results); toFieldId
    // is the id of the recipient field; heading is the page's own.
    MailViewPage(std::string path, const char* className, const char* toFieldId, const char* heading);

    void DoPost(WebRequest& request, WebResponse& response) override;

protected:
    std::vector<const char*> GetActionNames() const override { return {"Rescue"}; }
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

    // The page's table: the newest rows up to the date choice, or a search
    // from the offset.
    virtual std::string CurrentRows(const std::string& rowTemplate, const std::string& date,
                                    const std::string& lines) = 0;
    virtual std::string SearchRows(const std::string& rowTemplate, const std::string& to,
                                   const std::string& offset) = 0;
    // Rescues the row and reports through the feedback; may answer the
    // request itself (a file), after which no page follows.
    virtual void RescueRow(int id, WebResponse& response) = 0;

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
    // What the page lists: the newest rows, a search, or nothing.
    enum class Listing { kNone, kCurrent, kSearch } m_listing = Listing::kNone;
    bool m_storeSearch = false;
    OwnAddresses m_ownAddresses;
};
