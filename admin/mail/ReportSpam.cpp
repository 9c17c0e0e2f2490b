#include "admin/mail/ReportSpam.h"

#include "database/BayesianTable.h"
#include "database/DeliveredTable.h"
#include "database/GrayListingFriendsTable.h"
#include "engine/FilterQueue.h"
#include "engine/StatThread.h"
#include "engine/Statistics.h"
#include "framework/Base64.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/WholeNumber.h"
#include "mail/Email.h"

#include <optional>

namespace {

const LinkPage::Settings kSettings{
    {"delivered_id", "bayesian_id"}, "ReportSpam",  "deliveredID",         ReportSpam::kFailure, ReportSpam::kMustLogin,
    "ReportSpamForm.tmpl",           "Report Spam", ReportSpam::kQuestion, "Report as spam",
};

constexpr const char* kNotReported = "0";
constexpr const char* kNoCorpusRow = "0";

std::string Escaped(const std::string& text)
{
    return ZarnDatabase::EscapeHtml(text);
}

std::string Element(const std::string& record, const char* name)
{
    return ZarnDatabase::ReadTaggedElement(record, name).value_or("");
}

// A number a link carries: the Base64 of its plain form while the links
// are encoded, else the plain form; nothing for any other text.
std::optional<int> LinkNumber(const std::string& text, bool base64)
{
    if (!base64) {
        return WholeNumber::ReadCount(text);
    }
    const std::optional<std::string> decoded = Base64::DecodeStrict(text);
    return decoded ? WholeNumber::ReadCount(*decoded) : std::nullopt;
}

// True when the link names no corpus row, or the row stored with the
// delivered copy: a link may not change another mail's row.
bool BelongsToMail(const std::string& record, const std::optional<int>& corpusRow)
{
    if (!corpusRow) {
        return true;
    }
    const std::optional<int> stored = WholeNumber::ReadInt(Element(record, "bayesian_id"));
    return stored && *stored != 0 && *stored == *corpusRow;
}

}  // namespace

ReportSpam::ReportSpam() : LinkPage("ReportSpam.srv", kSettings) {}

Pointer<WebServlet> ReportSpam::Clone()
{
    return MakePointer<ReportSpam>();
}

void ReportSpam::Act(const std::vector<std::string>& values)
{
    DoReportSpam(values.at(0), values.at(1));
}

bool ReportSpam::Summarise(const std::vector<std::string>& values, std::string& summary)
{
    SetFeedback(StringFormat(kReportFailed, Escaped(values.at(0)).c_str()).ToString(), "Error");
    try {
        Mail mail;
        if (!Read(values.at(0), values.at(1), mail)) {
            return false;
        }
        // The delivered copy keeps the header's own text.
        summary = SummaryLines(mail.sender, mail.subject, SubjectText::kPlain, Element(mail.record, "email_created"));
        return true;
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogWarning, "ReportSpam::Summarise - failed - %s", e.what());
    }
    return false;
}

bool ReportSpam::ReadIds(const std::string& deliveredId, const std::string& bayesianId, Mail& mail)
{
    const bool base64 = Config::Flag(setting::kDeliveredIdBase64);
    const std::optional<int> id = LinkNumber(deliveredId, base64);
    // The link's own "no corpus row" is 0; a link without one says "0".
    const std::optional<int> corpusRow = bayesianId == kNoCorpusRow ? 0 : LinkNumber(bayesianId, base64);
    if (!id || *id == 0 || !corpusRow) {
        fwk::Logger::Log(fwk::kLogWarning, "ReportSpam::ReadIds - refused - the link's ids are not its numbers");
        return false;
    }
    mail.id = *id;
    mail.corpusRow = *corpusRow == 0 ? std::nullopt : corpusRow;
    mail.record = DeliveredTable().Report(*id);
    return true;
}

bool ReportSpam::Read(const std::string& deliveredId, const std::string& bayesianId, Mail& mail)
{
    if (!ReadIds(deliveredId, bayesianId, mail) || mail.record.empty()) {
        return false;
    }
    mail.sender = Element(mail.record, "email_from");
    // The stored subject is the header's text, with the blank after the colon.
    mail.subject = Trim(Element(mail.record, "email_subject"), " \t").ToString();
    // Another's mail stays untouched, and its sender and subject unseen.
    if (!IsAddressedToUser(Element(mail.record, "email_to"))) {
        SetFeedback(StringFormat(kNotYours, std::to_string(mail.id).c_str()).ToString(), "Error");
        return false;
    }
    if (!BelongsToMail(mail.record, mail.corpusRow)) {
        SetFeedback(StringFormat(kNotItsRow, std::to_string(mail.id).c_str()).ToString(), "Error");
        return false;
    }
    if (Element(mail.record, "reported_spam") != kNotReported) {
        SetFeedback(StringFormat(kAlreadyReported, std::to_string(mail.id).c_str(), Escaped(mail.sender).c_str(),
                                 Escaped(mail.subject).c_str())
                        .ToString(),
                    "Success");
        return false;
    }
    return true;
}

void ReportSpam::DoReportSpam(const std::string& deliveredId, const std::string& bayesianId)
{
    SetFeedback(StringFormat(kReportFailed, Escaped(deliveredId).c_str()).ToString(), "Error");
    try {
        Report(deliveredId, bayesianId);
    } catch (const std::exception& e) {
        // The feedback says the report failed; nothing was written.
        fwk::Logger::Log(fwk::kLogWarning, "ReportSpam::DoReportSpam - failed - %s", e.what());
    }
}

bool ReportSpam::MarkSpam(BayesianTable& corpus, const std::optional<int>& corpusRow, const Pointer<Email>& mail)
{
    if (corpusRow && corpus.Update(BayesianTable::kSpam, *corpusRow)) {
        return true;
    }
    // The link names no row, or its row is gone (the corpus was cleared or
    // trimmed): the mail joins the corpus as spam for its recipients.
    return !corpus.Add(mail, BayesianTable::kSpam, BayesianTable::SameSubject::kTakeClass).empty();
}

void ReportSpam::Report(const std::string& deliveredId, const std::string& bayesianId)
{
    Mail stored;
    if (!Read(deliveredId, bayesianId, stored)) {
        return;
    }
    const std::string id = std::to_string(stored.id);
    const std::string& sender = stored.sender;
    const std::string& subject = stored.subject;
    const std::string recipients = Element(stored.record, "email_to");
    const std::string body = Element(stored.record, "email_body");
    const std::optional<int>& corpusRow = stored.corpusRow;

    Pointer<Email> mail = MakePointer<Email>(true, false, true);
    mail->Create(sender, recipients, subject, "", body);
    BayesianTable corpus;
    if (!MarkSpam(corpus, corpusRow, mail)) {
        // No corpus row changed: nothing is marked, so the link can be used
        // again.
        SetFeedback(StringFormat(kNotStored, Escaped(id).c_str()).ToString(), "Error");
        fwk::Logger::Log(fwk::kLogWarning, "ReportSpam::DoReportSpam - Email ID(%s) - no corpus row changed",
                         id.c_str());
        return;
    }
    corpus.ActivateBayesianCorpus();
    fwk::Logger::Log(fwk::kLogDebug, "ReportSpam::DoReportSpam - Bayesian - %s", subject.c_str());
    if (Config::ShownFlag(setting::kQpvDoUpload)) {
        StatThread::Increment(StatId::kReported);
        if (Config::Flag(setting::kReportSpamVl)) {
            mail->SetCheckUpload(false, true);
            mail->SetKnownSpam(false);
            FilterQueue.Push(mail);
            fwk::Logger::Log(fwk::kLogDebug,
                             "Successfully added reported Email ID(%d) to FilterManagerThread Queue for upload...",
                             mail->GetEmailId());
        }
    }
    DeliveredTable().Reported(stored.id);
    SetFeedback(StringFormat(kReported, Escaped(id).c_str(), Escaped(sender).c_str(), Escaped(subject).c_str())
                    .ToString(),
                "Success");
    GrayListingFriendsTable().Delete(sender);
}
