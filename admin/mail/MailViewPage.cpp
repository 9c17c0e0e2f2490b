/*
 * Adds the rescue of a listed mail to the search page. QuestionFor decides what a rescue link
 * asks, RefuseUnasked explains why nothing was asked, and GetActions carries out a rescue through
 * the derived page's RescueRow before it lists the stored search again.
 */
#include "admin/mail/MailViewPage.h"

#include "web/WebRequest.h"
#include "web/WebResponse.h"

MailViewPage::MailViewPage(std::string path, const char* className, const char* toFieldId, const char* heading)
    : MailSearchPage(std::move(path), {className, toFieldId, heading, true})
{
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
    // Kept before RescueRow runs, because ShowOutcome puts it into the question it may ask.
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
    // Saving to a file needs no Again value, so this comes before the look at whether the row was
    // rescued.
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
    // The value is tied to store, row and session; RescueRow must hand MailRescue the same session
    // id for it to count.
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
    // QuestionFor returns only an empty question, so the preview is repeated here to get the
    // reason.
    MailRescue::Summary summary;
    MailRescue::Outcome outcome;
    if (!MailRescue(RescueVariant(), m_loginUserId, !m_isNotAdmin).Preview(id, summary, outcome)) {
        SetFeedbackHtml(outcome.message, outcome.type);
    }
}

void MailViewPage::ShowOutcome(const MailRescue::Outcome& outcome, int id)
{
    SetFeedbackHtml(outcome.message, outcome.type);
    // Reached when the row was rescued after the plain question was shown. A used-up value asks
    // nothing more.
    if (outcome.alreadyRescued && !outcome.repeated) {
        Ask({MailRescue::kAgainQuestion,
             MailRescue::kAgainButton,
             {{MailRescue::kAgain, MailRescue::IssueAgain(RescueVariant().store, id, GetSessionId())}}},
            {{"Rescue", std::to_string(id)}, {"OffSet", m_rescueOffset}});
    }
}

void MailViewPage::GetActions(WebRequest& request, WebResponse& response)
{
    std::string offset = LinkOffset(request);
    if (RescueRequested(request, response)) {
        // A file has already answered the request, so no list may follow.
        if (response.IsSent()) {
            return;
        }
        offset = request.GetParameter("OffSet", "0");
    }
    ListFromLink(offset);
}
