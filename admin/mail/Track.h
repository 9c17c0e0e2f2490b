#pragma once
// The tracking rows of judged mail: a search by sender and recipient, one
// page of rows at a time with next and previous links. The search is kept in
// the web session. A mail user only ever sees the rows of his own addresses.

#include "admin/mail/OwnAddresses.h"
#include "web/AdminPage.h"

#include <string>
#include <vector>

class Track : public AdminPage {
public:
    static constexpr const char* kTooShort = "Must have 3 or more characters";
    static constexpr const char* kNotYours = "Only your own addresses can be searched";
    static constexpr const char* kBadOffset = "Invalid page offset";

    Track();

    Pointer<WebServlet> Clone() override;
    void DoPost(WebRequest& request, WebResponse& response) override;

protected:
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    void DisplayEmailToView(std::string& page);
    void AddResultBlock(std::string& page, WebResponse& response, const std::string& rows);
    void StoreSearch();

    bool m_showResults = false;
    std::string m_emailFrom;
    std::string m_emailTo;
    std::string m_emailLines = "50";
    std::string m_nextOffset = "0";
    std::string m_prevOffset = "0";
    // What the page lists: the newest rows, a search, or nothing.
    enum class Listing { kNone, kCurrent, kSearch } m_listing = Listing::kNone;
    bool m_storeSearch = false;
    OwnAddresses m_ownAddresses;
};
