/*
 * Turns a posted search form or a next/previous link into one page of mail rows. The get and post
 * steps only decide, in m_listing, whether nothing, the newest rows or a search is shown; FillPage
 * then fills the form, asks the derived page for the rows and adds the links. A posted search that
 * passes its checks is kept in the session, from which a link rebuilds it, so the link needs to
 * carry just an offset. Numbers and recipient are checked before rows are fetched, and a refusal
 * leaves m_listing at kNone.
 */
#include "admin/mail/MailSearchPage.h"

#include "framework/DateTime.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kMinSearchLength = 3;
// The date choices offered: today and the seven days before it.
constexpr int kDateChoices = 8;
constexpr const char* kNoOffset = "0";
constexpr const char* kNoDate = "0";
constexpr const char* kDefaultLines = "50";

AdminPage::Settings SettingsOf(const MailSearchPage::View& view)
{
    return {view.className, true, true, "SelectedStyleEmails", true, view.heading};
}

}  // namespace

// The base takes its settings from the parameter, because m_view is not yet built when the base
// constructor runs.
MailSearchPage::MailSearchPage(std::string path, const View& view)
    : AdminPage(std::move(path), SettingsOf(view)), m_view(view)
{
}

std::string MailSearchPage::LinkOffset(const WebRequest& request)
{
    // A missing Next counts as "0", so a link with only Prev=50 gives "50", and one with neither
    // gives the first page.
    const std::string next = request.GetParameter("Next", kNoOffset);
    return next == kNoOffset ? request.GetParameter("Prev", kNoOffset) : next;
}

void MailSearchPage::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    ListFromLink(LinkOffset(request));
}

void MailSearchPage::ListFromLink(const std::string& offset)
{
    m_emailFrom = GetSessionValue("Email_From", "");
    m_emailTo = GetSessionValue("Email_To", "");
    if (m_view.subjectAndDate) {
        m_emailSubject = GetSessionValue("Email_Subject", "");
        m_emailDate = GetSessionValue("Email_Date", kNoDate);
    }
    m_emailLines = GetSessionValue("Email_Lines", kDefaultLines);
    // Both early returns leave m_listing at its initial kNone: the form still shows the stored
    // search, but no rows follow.
    if (!ReadNumber(offset, m_offset)) {
        SetFeedback(kBadOffset, kError);
        return;
    }
    if (!MayList()) {
        return;
    }
    m_listing = Listing::kSearch;
}

void MailSearchPage::DoPost(WebRequest& request, WebResponse& response)
{
    m_emailFrom = request.GetParameter("EmailFrom", "");
    m_emailTo = request.GetParameter("EmailTo", "");
    if (m_view.subjectAndDate) {
        m_emailSubject = request.GetParameter("EmailSubject", "");
        m_emailDate = request.GetParameter("EmailDate", kNoDate);
    }
    m_emailLines = request.GetParameter("EmailLines", kDefaultLines);
    // A login post shows the newest rows at once.
    m_listing = Listing::kCurrent;
    // The fields must be read before the base takes over: PostActions and FillPage work from the
    // members, not from the request.
    AdminPage::DoPost(request, response);
}

void MailSearchPage::PostActions(WebRequest& /*request*/, WebResponse& /*response*/)
{
    m_listing = Listing::kNone;
    const bool emptySearch = m_emailFrom.empty() && m_emailTo.empty() && m_emailSubject.empty();
    if (!emptySearch && m_emailFrom.size() < kMinSearchLength && m_emailTo.size() < kMinSearchLength &&
        m_emailSubject.size() < kMinSearchLength) {
        SetFeedback(kTooShort, kError);
        return;
    }
    if (!MayList()) {
        return;
    }
    m_storeSearch = true;
    // MayList may have filled an empty recipient with a mail user's first address, hence the
    // second look at m_emailTo: his empty form becomes a search for that address, the
    // administrator's lists the newest rows.
    m_listing = emptySearch && m_emailTo.empty() ? Listing::kCurrent : Listing::kSearch;
}

bool MailSearchPage::ReadFormNumbers(const char*& refusal)
{
    // Both numbers go into locals first, so a bad date does not leave a new page size behind.
    int lines = 0;
    int date = 0;
    if (!ReadNumber(m_emailLines, lines)) {
        refusal = kBadLines;
        return false;
    }
    if (!ReadNumber(m_emailDate, date)) {
        refusal = kBadDate;
        return false;
    }
    m_lines = lines;
    m_date = date;
    // Rewritten from the numbers, so that the form, the session and the "Selected" tag name all
    // use the same decimal text.
    m_emailLines = std::to_string(lines);
    m_emailDate = std::to_string(date);
    return true;
}

bool MailSearchPage::MayList()
{
    const char* refusal = nullptr;
    if (!ReadFormNumbers(refusal)) {
        SetFeedback(refusal, kError);
        return false;
    }
    // Besides checking, this loads the addresses the choice list is built from and may fill in
    // m_emailTo.
    if (!m_ownAddresses.Limit(m_isNotAdmin, m_loginUserId, m_emailTo)) {
        SetFeedback(kNotYours, kError);
        return false;
    }
    return true;
}

void MailSearchPage::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    // For a mail user kCurrent is left only by a login post. CurrentRows takes no recipient and
    // would not be held to his addresses, so it becomes a search, or nothing when Limit refuses.
    if (m_listing == Listing::kCurrent && m_isNotAdmin) {
        m_listing = m_ownAddresses.Limit(m_isNotAdmin, m_loginUserId, m_emailTo) ? Listing::kSearch : Listing::kNone;
    }
    // A login post has not had its numbers read: bad ones list nothing.
    const char* refusal = nullptr;
    if (m_listing != Listing::kNone && !ReadFormNumbers(refusal)) {
        m_listing = Listing::kNone;
    }
    // Comes after the checks, so the form shows the address Limit picked and the numbers as read,
    // even when nothing is listed.
    DisplayEmailToView(page);
    if (m_listing == Listing::kNone) {
        return;
    }
    std::string rowTemplate;
    response.LoadTemplate(std::string(m_view.className) + "Results.tmpl", rowTemplate);
    const std::string rows = m_listing == Listing::kCurrent
                                 ? CurrentRows(rowTemplate)
                                 : SearchRows(rowTemplate, OwnAddresses::Filter(m_isNotAdmin, m_emailTo));
    // Set only by PostActions: a link or a login post does not replace the stored search.
    if (m_storeSearch) {
        StoreSearch();
    }
    AddResultBlock(page, response, rows);
}

void MailSearchPage::StoreSearch()
{
    SetSessionValue("Email_From", m_emailFrom);
    SetSessionValue("Email_To", m_emailTo);
    if (m_view.subjectAndDate) {
        SetSessionValue("Email_Subject", m_emailSubject);
        SetSessionValue("Email_Date", m_emailDate);
    }
    SetSessionValue("Email_Lines", m_emailLines);
}

void MailSearchPage::DisplayEmailToView(std::string& page)
{
    page = SetTag(page, "EmailFrom", WebResponse::EscapeHtml(m_emailFrom));
    // A mail user without loaded addresses gets the free field too; what he posts from it still
    // has to pass Limit.
    if (!m_isNotAdmin || !m_ownAddresses.Offered()) {
        page = SetTag(page, "EmailToView",
                      "<input id=\"" + std::string(m_view.toFieldId) +
                          "\" value=\"[$EmailTo]\" name=\"EmailTo\" type=\"text\" size=\"48\" />");
        page = SetTag(page, "EmailTo", WebResponse::EscapeHtml(m_emailTo));
    } else {
        page = SetTag(page, "EmailToView", m_ownAddresses.Select(m_view.toFieldId, m_emailTo));
    }
    page = SetTag(page, "EmailLines", WebResponse::EscapeHtml(m_emailLines));
    if (!m_view.subjectAndDate) {
        return;
    }
    page = SetTag(page, "EmailSubject", WebResponse::EscapeHtml(m_emailSubject));
    // The chosen day goes first, since the loop blanks the "Selected" tags: with date 2, Selected2
    // is already filled when the loop reaches it.
    page = SetTag(page, "Selected" + m_emailDate, "selected");
    const double today = std::floor(fwk::DateTime::Now().GetValue());
    for (int day = 0; day < kDateChoices; ++day) {
        page = SetTag(page, "Selected" + std::to_string(day), "");
        // Option tags count from 1 and Selected tags from 0: Option1 is today, Option8 seven days
        // ago.
        page = SetTag(page, "Option" + std::to_string(day + 1), fwk::DateTime(today - day).ToDateString());
    }
}

void MailSearchPage::AddResultBlock(std::string& page, WebResponse& response, const std::string& rows)
{
    const std::string className = m_view.className;
    if (rows.empty()) {
        page = SetTag(page, className + "FormHeader", kNoMail);
        return;
    }
    LoadInto(page, response, className + "FormHeader.tmpl", className + "FormHeader");
    page = SetTag(page, "Results", rows);
    // The links step by the page size as read, past the last page too.
    const std::string next = std::to_string(static_cast<long long>(m_offset) + m_lines);
    const std::string previous = std::to_string(std::max(0, m_offset - m_lines));
    for (int copy = 0; copy < 2; ++copy) {
        page = SetTag(page, "NextLink", next);
        page = SetTag(page, "PrevLink", previous);
    }
}
