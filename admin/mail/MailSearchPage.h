#pragma once
// The search of the mail views (quarantine, grey listing, tracking): by
// sender and recipient, and where the store keeps them by subject and date,
// one page of rows at a time with next and previous links. Every number of
// the form, the session or a link (the page size, the date choice, the
// offset) is read by the one reader of a request's numbers
// (AdminPage::ReadNumber) before any row is listed: one it refuses lists
// nothing and names the field, and the tables get numbers, never texts.
// The search is kept in the web session under keys the mail views share
// (a page without subject and date leaves theirs alone). A mail user only
// ever sees and searches the mail of his own addresses.
//
// A clone serves one request on one connection thread.

#include "admin/mail/OwnAddresses.h"
#include "web/AdminPage.h"

#include <string>

class MailSearchPage : public AdminPage {
public:
    static constexpr const char* kTooShort = "Must have 3 or more characters";
    static constexpr const char* kNotYours = "Only your own addresses can be searched";
    static constexpr const char* kBadOffset = "Invalid page offset";
    static constexpr const char* kBadLines = "Invalid number of rows";
    static constexpr const char* kBadDate = "Invalid date choice";

    // What tells one mail view from another.
    struct View {
        // Names the templates (Form, FormHeader, Results).
        const char* className;
        // The id of the recipient field.
        const char* toFieldId;
        const char* heading;
        // The form searches by subject and date too.
        bool subjectAndDate;
    };

    MailSearchPage(std::string path, const View& view);

    void DoPost(WebRequest& request, WebResponse& response) override;

protected:
    // The stored search, shown from the offset a link carries ("Next", or
    // "Prev" where "Next" is "0").
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

    // The offset text of a listing link.
    static std::string LinkOffset(const WebRequest& request);
    // The stored search from the offset text; the page's error when a
    // number is refused or the recipient is not the user's.
    void ListFromLink(const std::string& offset);

    // The page's rows: the newest ones, or the search of the recipient
    // filter, from m_offset.
    virtual std::string CurrentRows(const std::string& rowTemplate) = 0;
    virtual std::string SearchRows(const std::string& rowTemplate, const std::string& to) = 0;

    std::string m_emailFrom;
    std::string m_emailTo;
    std::string m_emailSubject;
    // The numbers of the search, once read.
    int m_date = 0;
    int m_lines = 0;
    int m_offset = 0;

private:
    // The form's numbers as their texts stand; false with nothing changed
    // when one is refused, which names the field.
    bool ReadFormNumbers(const char*& refusal);
    // The form's numbers read and the search held to a mail user's own
    // addresses; false, with the page's error set, when either refuses.
    bool MayList();
    void DisplayEmailToView(std::string& page);
    void AddResultBlock(std::string& page, WebResponse& response, const std::string& rows);
    void StoreSearch();

    View m_view;
    // As typed or stored, shown back in the form.
    std::string m_emailDate = "0";
    std::string m_emailLines = "50";
    // What the page lists: the newest rows, a search, or nothing.
    enum class Listing { kNone, kCurrent, kSearch } m_listing = Listing::kNone;
    bool m_storeSearch = false;
    OwnAddresses m_ownAddresses;
};
