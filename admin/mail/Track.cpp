#include "admin/mail/Track.h"

#include "database/TrackTable.h"
#include "database/UserTable.h"
#include "framework/StringUtils.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>

namespace {

constexpr AdminPage::Settings kSettings{"Track", true, true, "SelectedStyleEmails", true};
constexpr size_t kMinSearchLength = 3;
constexpr const char* kTextInput =
    "<input id=\"email-to-view2\" value=\"[$EmailTo]\" name=\"EmailTo\" type=\"text\" size=\"48\" />";

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            lines.push_back(line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1));
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

Track::Track() : AdminPage("Track.srv", kSettings) {}

Pointer<WebServlet> Track::Clone()
{
    return MakePointer<Track>();
}

bool Track::LimitToOwnAddresses()
{
    if (!m_isNotAdmin) {
        return true;
    }
    m_aliases = SplitLines(UserTable().GetAlias(m_loginUserId));
    if (m_emailTo.empty()) {
        if (!m_aliases.empty()) {
            m_emailTo = m_aliases.front();
        }
        return !m_aliases.empty();
    }
    for (const std::string& alias : m_aliases) {
        if (alias == m_emailTo) {
            return true;
        }
    }
    return false;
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
    if (!LimitToOwnAddresses()) {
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
    if (!LimitToOwnAddresses()) {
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
        m_listing = LimitToOwnAddresses() ? Listing::kSearch : Listing::kNone;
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
                                 : table.Search(m_emailFrom, RecipientFilter(), m_emailLines, m_nextOffset);
    if (m_storeSearch) {
        StoreSearch();
    }
    AddResultBlock(page, response, rows);
}

std::string Track::RecipientFilter() const
{
    // Stored recipients are "<address>" each: the brackets keep one user's
    // address from matching inside another's.
    return m_isNotAdmin && !m_emailTo.empty() ? "<" + m_emailTo + ">" : m_emailTo;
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
    if (!m_isNotAdmin || m_aliases.empty()) {
        page = SetTag(page, "EmailToView", kTextInput);
        page = SetTag(page, "EmailTo", WebResponse::EscapeHtml(m_emailTo));
        return;
    }
    page = BuildEmailToSelect(page);
}

std::string Track::BuildEmailToSelect(const std::string& page)
{
    std::string select = "\t<select name=\"EmailTo\" id=\"email-to-view2\">\r\n";
    for (const std::string& alias : m_aliases) {
        const std::string value = WebResponse::EscapeHtml(alias);
        select += std::string("\t\t<option ") + (alias == m_emailTo ? "Selected" : "") + " value=\"" + value + "\">" +
                  value + "</option>";
    }
    select += "\t</select>\r\n";
    return SetTag(page, "EmailToView", select);
}

void Track::BuildPageLinks()
{
    int lines = 0;
    int offset = 0;
    if (!ReadNumber(m_emailLines, lines) || !ReadNumber(m_nextOffset, offset)) {
        return;
    }
    m_nextOffset = std::to_string(static_cast<long long>(offset) + lines);
    m_prevOffset = std::to_string(std::max(0, offset - lines));
}

void Track::AddResultBlock(std::string& page, WebResponse& response, const std::string& rows)
{
    if (rows.empty()) {
        return;
    }
    LoadInto(page, response, "TrackFormHeader.tmpl", "TrackFormHeader");
    page = SetTag(page, "Results", rows);
    BuildPageLinks();
    for (int copy = 0; copy < 2; ++copy) {
        page = SetTag(page, "NextLink", m_nextOffset);
        page = SetTag(page, "PrevLink", m_prevOffset);
    }
}
