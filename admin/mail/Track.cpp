#include "admin/mail/Track.h"

#include "database/TrackTable.h"
#include "database/UserTable.h"
#include "framework/StringUtils.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>

namespace {

constexpr AdminPage::Settings kSettings{"Track", true, true, "SelectedStyleEmails", true, "Quarantine->Tracking"};
constexpr size_t kMinSearchLength = 3;
constexpr const char* kTextInput =
    "<input id=\"email-to-view2\" value=\"[$EmailTo]\" name=\"EmailTo\" type=\"text\" size=\"48\" />";

}  // namespace

Track::Track() : AdminPage("Track.srv", kSettings) {}

Pointer<WebServlet> Track::Clone()
{
    return MakePointer<Track>();
}

void Track::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    m_nextOffset = request.GetParameter("Next", "0");
    m_prevOffset = request.GetParameter("Prev", "0");
    if (m_nextOffset == "0") {
        m_nextOffset = m_prevOffset;
    }
    m_emailFrom = GetSessionValue("Email_From", "");
    m_emailTo = GetSessionValue("Email_To", "");
    m_emailLines = GetSessionValue("Email_Lines", "50");
    int offset = 0;
    if (!ReadNumber(m_nextOffset, offset) || offset < 0) {
        SetFeedback(kBadOffset, kError);
        return;
    }
    m_nextOffset = std::to_string(offset);
    if (!m_ownAddresses.Limit(m_isNotAdmin, m_loginUserId, m_emailTo)) {
        SetFeedback(kNotYours, kError);
        return;
    }
    m_listing = Listing::kSearch;
}

void Track::DoPost(WebRequest& request, WebResponse& response)
{
    m_emailFrom = request.GetParameter("EmailFrom", "");
    m_emailTo = request.GetParameter("EmailTo", "");
    m_emailLines = request.GetParameter("EmailLines", "50");
    // A login post shows the newest rows at once.
    m_listing = Listing::kCurrent;
    AdminPage::DoPost(request, response);
}

void Track::PostActions(WebRequest& /*request*/, WebResponse& /*response*/)
{
    m_listing = Listing::kNone;
    const bool emptySearch = m_emailFrom.empty() && m_emailTo.empty();
    if (!m_ownAddresses.Limit(m_isNotAdmin, m_loginUserId, m_emailTo)) {
        SetFeedback(kNotYours, kError);
        return;
    }
    m_storeSearch = true;
    if (emptySearch) {
        m_listing = m_emailTo.empty() ? Listing::kCurrent : Listing::kSearch;
        return;
    }
    if (m_emailFrom.size() < kMinSearchLength && m_emailTo.size() < kMinSearchLength) {
        m_storeSearch = false;
        SetFeedback(kTooShort, kError);
        return;
    }
    m_listing = Listing::kSearch;
}

void Track::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    if (m_listing == Listing::kCurrent && m_isNotAdmin) {
        m_listing = m_ownAddresses.Limit(m_isNotAdmin, m_loginUserId, m_emailTo) ? Listing::kSearch : Listing::kNone;
    }
    DisplayEmailToView(page);
    if (m_listing == Listing::kNone) {
        return;
    }
    std::string rowTemplate;
    response.LoadTemplate("TrackResults.tmpl", rowTemplate);
    TrackTable table(rowTemplate);
    const std::string rows = m_listing == Listing::kCurrent
                                 ? table.Current(m_emailLines)
                                 : table.Search(m_emailFrom, OwnAddresses::Filter(m_isNotAdmin, m_emailTo), m_emailLines, m_nextOffset);
    if (m_storeSearch) {
        StoreSearch();
    }
    AddResultBlock(page, response, rows);
}

void Track::StoreSearch()
{
    SetSessionValue("Email_From", m_emailFrom);
    SetSessionValue("Email_To", m_emailTo);
    SetSessionValue("Email_Lines", m_emailLines);
}

void Track::DisplayEmailToView(std::string& page)
{
    page = SetTag(page, "EmailFrom", WebResponse::EscapeHtml(m_emailFrom));
    page = SetTag(page, "EmailLines", WebResponse::EscapeHtml(m_emailLines));
    if (!m_isNotAdmin || !m_ownAddresses.Offered()) {
        page = SetTag(page, "EmailToView", kTextInput);
        page = SetTag(page, "EmailTo", WebResponse::EscapeHtml(m_emailTo));
        return;
    }
    page = SetTag(page, "EmailToView", m_ownAddresses.Select("email-to-view2", m_emailTo));
}

void Track::AddResultBlock(std::string& page, WebResponse& response, const std::string& rows)
{
    if (rows.empty()) {
        page = SetTag(page, "TrackFormHeader", kNoMail);
        return;
    }
    LoadInto(page, response, "TrackFormHeader.tmpl", "TrackFormHeader");
    page = SetTag(page, "Results", rows);
    StepPageOffsets(m_emailLines, m_nextOffset, m_prevOffset);
    for (int copy = 0; copy < 2; ++copy) {
        page = SetTag(page, "NextLink", m_nextOffset);
        page = SetTag(page, "PrevLink", m_prevOffset);
    }
}
