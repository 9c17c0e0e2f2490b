#include "admin/mail/MailViewPage.h"

#include "database/UserTable.h"
#include "framework/DateTime.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr AdminPage::Settings kSettings{"", true, true, "SelectedStyleEmails", true, ""};
constexpr size_t kMinSearchLength = 3;
// The date choices offered: today and the seven days before it.
constexpr int kDateChoices = 8;

AdminPage::Settings SettingsOf(const char* className, const char* heading)
{
    AdminPage::Settings settings = kSettings;
    settings.className = className;
    settings.heading = heading;
    return settings;
}

}  // namespace

MailViewPage::MailViewPage(std::string path, const char* className, const char* toFieldId, const char* heading)
    : AdminPage(std::move(path), SettingsOf(className, heading)), m_className(className), m_toFieldId(toFieldId)
{
}

bool MailViewPage::CheckFormNumbers()
{
    int lines = 0;
    if (!ReadNumber(m_emailLines, lines)) {
        SetFeedback(kBadLines, kError);
        return false;
    }
    int date = 0;
    if (!ReadNumber(m_emailDate, date) || date < 0) {
        SetFeedback(kBadDate, kError);
        return false;
    }
    m_emailLines = std::to_string(lines);
    m_emailDate = std::to_string(date);
    return true;
}

bool MailViewPage::RescueRequested(WebRequest& request, WebResponse& response)
{
    const std::string rescue = request.GetParameter("Rescue", "0");
    if (rescue == "0") {
        return false;
    }
    int id = 0;
    if (!ReadNumber(rescue, id) || id <= 0) {
        SetFeedback(kBadId, kError);
        return true;
    }
    m_rescueOffset = request.GetParameter("OffSet", "0");
    RescueRow(id, request.GetParameter(MailRescue::kAgain, ""), response);
    return true;
}

MailViewPage::Question MailViewPage::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    int id = 0;
    if (!ReadNumber(value, id) || id <= 0) {
        return {};
    }
    if (RescuesToFile()) {
        return {kFileQuestion, kFileButton};
    }
    // A mail that is gone or not the user's is refused at once, with its
    // reason; nothing is sent.
    MailRescue::Summary summary;
    MailRescue::Outcome outcome;
    if (!MailRescue(RescueVariant(), m_loginUserId, !m_isNotAdmin).Preview(id, summary, outcome)) {
        return {};
    }
    if (summary.rescued) {
        return {MailRescue::kAgainQuestion,
                MailRescue::kAgainButton,
                {{MailRescue::kAgain, MailRescue::IssueAgain(RescueVariant().store, id, GetSessionId())}}};
    }
    return {kRescueQuestion, kRescueButton};
}

void MailViewPage::RefuseUnasked(const std::string& /*action*/, const std::string& value)
{
    int id = 0;
    if (value == "0") {
        return;  // the form's "no rescue"
    }
    if (!ReadNumber(value, id) || id <= 0) {
        SetFeedback(kBadId, kError);
        return;
    }
    MailRescue::Summary summary;
    MailRescue::Outcome outcome;
    if (!MailRescue(RescueVariant(), m_loginUserId, !m_isNotAdmin).Preview(id, summary, outcome)) {
        SetFeedbackHtml(outcome.message, outcome.type);
    }
}

void MailViewPage::ShowOutcome(const MailRescue::Outcome& outcome, int id)
{
    SetFeedbackHtml(outcome.message, outcome.type);
    if (outcome.alreadyRescued && !outcome.repeated) {
        Ask({MailRescue::kAgainQuestion,
             MailRescue::kAgainButton,
             {{MailRescue::kAgain, MailRescue::IssueAgain(RescueVariant().store, id, GetSessionId())}}},
            {{"Rescue", std::to_string(id)}, {"OffSet", m_rescueOffset}});
    }
}

void MailViewPage::GetActions(WebRequest& request, WebResponse& response)
{
    m_nextOffset = request.GetParameter("Next", "0");
    m_prevOffset = request.GetParameter("Prev", "0");
    if (m_nextOffset == "0") {
        m_nextOffset = m_prevOffset;
    }
    m_emailFrom = GetSessionValue("Email_From", "");
    m_emailTo = GetSessionValue("Email_To", "");
    m_emailSubject = GetSessionValue("Email_Subject", "");
    m_emailDate = GetSessionValue("Email_Date", "0");
    m_emailLines = GetSessionValue("Email_Lines", "50");
    if (RescueRequested(request, response)) {
        if (response.IsSent()) {
            return;
        }
        m_nextOffset = request.GetParameter("OffSet", "0");
    }
    int offset = 0;
    if (!ReadNumber(m_nextOffset, offset) || offset < 0) {
        SetFeedback(kBadOffset, kError);
        return;
    }
    m_nextOffset = std::to_string(offset);
    if (!CheckFormNumbers()) {
        return;
    }
    if (!m_ownAddresses.Limit(m_isNotAdmin, m_loginUserId, m_emailTo)) {
        SetFeedback(kNotYours, kError);
        return;
    }
    m_listing = Listing::kSearch;
}

void MailViewPage::DoPost(WebRequest& request, WebResponse& response)
{
    m_emailFrom = request.GetParameter("EmailFrom", "");
    m_emailTo = request.GetParameter("EmailTo", "");
    m_emailSubject = request.GetParameter("EmailSubject", "");
    m_emailDate = request.GetParameter("EmailDate", "0");
    m_emailLines = request.GetParameter("EmailLines", "50");
    // A login post shows the newest rows at once.
    m_listing = Listing::kCurrent;
    AdminPage::DoPost(request, response);
}

void MailViewPage::PostActions(WebRequest& /*request*/, WebResponse& /*response*/)
{
    m_listing = Listing::kNone;
    const bool emptySearch = m_emailFrom.empty() && m_emailTo.empty() && m_emailSubject.empty();
    if (!emptySearch && m_emailFrom.size() < kMinSearchLength && m_emailTo.size() < kMinSearchLength &&
        m_emailSubject.size() < kMinSearchLength) {
        SetFeedback(kTooShort, kError);
        return;
    }
    if (!CheckFormNumbers()) {
        return;
    }
    if (!m_ownAddresses.Limit(m_isNotAdmin, m_loginUserId, m_emailTo)) {
        SetFeedback(kNotYours, kError);
        return;
    }
    m_storeSearch = true;
    m_listing = emptySearch && m_emailTo.empty() ? Listing::kCurrent : Listing::kSearch;
}

void MailViewPage::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    if (m_listing == Listing::kCurrent && m_isNotAdmin) {
        m_listing = m_ownAddresses.Limit(m_isNotAdmin, m_loginUserId, m_emailTo) ? Listing::kSearch : Listing::kNone;
    }
    // A login post carries no checked numbers: bad ones list nothing.
    int lines = 0;
    int date = 0;
    if (!ReadNumber(m_emailLines, lines) || !ReadNumber(m_emailDate, date) || date < 0) {
        m_listing = Listing::kNone;
    } else {
        m_emailLines = std::to_string(lines);
        m_emailDate = std::to_string(date);
    }
    DisplayEmailToView(page);
    if (m_listing == Listing::kNone) {
        return;
    }
    std::string rowTemplate;
    response.LoadTemplate(m_className + "Results.tmpl", rowTemplate);
    const std::string rows = m_listing == Listing::kCurrent
                                 ? CurrentRows(rowTemplate, m_emailDate, m_emailLines)
                                 : SearchRows(rowTemplate, OwnAddresses::Filter(m_isNotAdmin, m_emailTo), m_nextOffset);
    if (m_storeSearch) {
        StoreSearch();
    }
    AddResultBlock(page, response, rows);
}

void MailViewPage::StoreSearch()
{
    SetSessionValue("Email_From", m_emailFrom);
    SetSessionValue("Email_To", m_emailTo);
    SetSessionValue("Email_Subject", m_emailSubject);
    SetSessionValue("Email_Date", m_emailDate);
    SetSessionValue("Email_Lines", m_emailLines);
}

void MailViewPage::DisplayEmailToView(std::string& page)
{
    page = SetTag(page, "EmailFrom", WebResponse::EscapeHtml(m_emailFrom));
    if (!m_isNotAdmin || !m_ownAddresses.Offered()) {
        page = SetTag(page, "EmailToView",
                      "<input id=\"" + m_toFieldId +
                          "\" value=\"[$EmailTo]\" name=\"EmailTo\" type=\"text\" size=\"48\" />");
        page = SetTag(page, "EmailTo", WebResponse::EscapeHtml(m_emailTo));
    } else {
        page = SetTag(page, "EmailToView", m_ownAddresses.Select(m_toFieldId, m_emailTo));
    }
    page = SetTag(page, "EmailSubject", WebResponse::EscapeHtml(m_emailSubject));
    page = SetTag(page, "Selected" + m_emailDate, "selected");
    page = SetTag(page, "EmailLines", WebResponse::EscapeHtml(m_emailLines));
    const double today = std::floor(fwk::DateTime::Now().GetValue());
    for (int day = 0; day < kDateChoices; ++day) {
        page = SetTag(page, "Selected" + std::to_string(day), "");
        page = SetTag(page, "Option" + std::to_string(day + 1), fwk::DateTime(today - day).ToDateString());
    }
}

void MailViewPage::AddResultBlock(std::string& page, WebResponse& response, const std::string& rows)
{
    if (rows.empty()) {
        page = SetTag(page, m_className + "FormHeader", kNoMail);
        return;
    }
    LoadInto(page, response, m_className + "FormHeader.tmpl", m_className + "FormHeader");
    page = SetTag(page, "Results", rows);
    StepPageOffsets(m_emailLines, m_nextOffset, m_prevOffset);
    for (int copy = 0; copy < 2; ++copy) {
        page = SetTag(page, "NextLink", m_nextOffset);
        page = SetTag(page, "PrevLink", m_prevOffset);
    }
}
