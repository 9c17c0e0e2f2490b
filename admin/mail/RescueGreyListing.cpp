#include "admin/mail/RescueGreyListing.h"

#include "database/ZarnDatabase.h"
#include "web/WebRequest.h"

#include <optional>

namespace {

LinkPage::Settings MakeSettings(const char* className)
{
    return {{"Rescue"},
            className,
            "Rescue",
            RescueGreyListing::kFailure,
            RescueGreyListing::kMustLogin,
            "RescueEmailForm.tmpl",
            "Rescue email",
            RescueGreyListing::kQuestion,
            "Rescue the email"};
}

}  // namespace

RescueGreyListing::RescueGreyListing()
    : RescueGreyListing("RescueGreyListing.srv", "RescueGreyListing", MailRescue::kRescueGreyListing)
{
}

RescueGreyListing::RescueGreyListing(std::string path, const char* className, const MailRescue::Variant& variant)
    : LinkPage(std::move(path), MakeSettings(className)), m_variant(variant)
{
}

Pointer<WebServlet> RescueGreyListing::Clone()
{
    return MakePointer<RescueGreyListing>();
}

void RescueGreyListing::Act(const std::vector<std::string>& values)
{
    DoRescue(values.at(0), m_request->GetParameter(MailRescue::kAgain, ""));
}

Login::Question RescueGreyListing::AgainQuestion(int row) const
{
    return {MailRescue::kAgainQuestion,
            MailRescue::kAgainButton,
            {{MailRescue::kAgain, MailRescue::IssueAgain(m_variant.store, row, GetSessionId())}}};
}

bool RescueGreyListing::Summarise(const std::vector<std::string>& values, std::string& summary)
{
    const std::optional<int> row = ZarnDatabase::DecodeId(values.at(0));
    MailRescue::Summary mail;
    MailRescue::Outcome outcome;
    if (!row) {
        SetFeedback(Missing(), "Error");
        return false;
    }
    if (!MailRescue(m_variant, m_loginUserId, !m_isNotAdmin).Preview(*row, mail, outcome)) {
        SetFeedback(outcome.message, outcome.type.c_str());
        return false;
    }
    // Both stores keep the subject as the mail object's entity text.
    summary = SummaryLines(mail.sender, mail.subject, SubjectText::kEntities, mail.created);
    if (mail.rescued) {
        AskInstead(AgainQuestion(*row));
    }
    return true;
}

const char* RescueGreyListing::Missing() const
{
    return m_variant.store == MailRescue::Store::kGreyListing ? MailRescue::kGreyMissing
                                                              : MailRescue::kQuarantineMissing;
}

void RescueGreyListing::DoRescue(const std::string& id, const std::string& again)
{
    // The link carries the row id in Base64; anything else names no row.
    const std::optional<int> row = ZarnDatabase::DecodeId(id);
    if (!row) {
        SetFeedback(Missing(), "Error");
        return;
    }
    const MailRescue::Outcome outcome = MailRescue(m_variant, m_loginUserId, !m_isNotAdmin, GetSessionId()).Rescue(*row, again);
    SetFeedback(outcome.message, outcome.type.c_str());
    std::string summary;
    // A button pressed twice, or a page sent again: the question to send
    // it once more instead.
    if (outcome.alreadyRescued && !outcome.repeated && Summarise({id}, summary)) {
        SetFeedback(std::string(MailRescue::kAlreadyRescued) + "<br/>" + MailRescue::kAgainQuestion, "Error");
        OfferAgain({id}, summary, AgainQuestion(*row));
    }
}
