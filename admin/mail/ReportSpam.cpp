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
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "mail/Email.h"

#include <optional>

namespace {

const LinkPage::Settings kSettings{
    {"delivered_id", "bayesian_id"}, "ReportSpam", "deliveredID", ReportSpam::kFailure, ReportSpam::kMustLogin,
    "ReportSpamForm.tmpl",           "Report Spam",
};

constexpr const char* kNotReported = "0";

std::string Escaped(const std::string& text)
{
    return ZarnDatabase::EscapeHtml(text);
}

std::string Element(const std::string& record, const char* name)
{
    return ZarnDatabase::ReadTaggedElement(record, name).value_or("");
}

// The corpus row the link names, or none for "0" or nothing. Anything else
// must be a decimal row id: std::invalid_argument otherwise.
std::optional<int> CorpusRow(const std::string& id)
{
    if (id.empty() || id == "0") {
        return std::nullopt;
    }
    return StringToInt(id);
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

void ReportSpam::Report(const std::string& deliveredId, const std::string& bayesianId)
{
    const bool base64 = Config::GetInt("deliveredID_base64", 1) == 1;
    const std::string id = base64 ? Base64::Decode(deliveredId) : deliveredId;
    const std::string bayes = base64 ? Base64::Decode(bayesianId) : bayesianId;
    const std::string record = DeliveredTable().Report(id);
    if (record.empty()) {
        return;
    }
    const std::string sender = Element(record, "email_from");
    const std::string recipients = Element(record, "email_to");
    // The stored subject is the header's text, with the blank after the colon.
    const std::string subject = Trim(Element(record, "email_subject"), " \t").ToString();
    const std::string body = Element(record, "email_body");
    // Another's mail stays untouched, and its sender and subject unseen.
    if (!IsAddressedToUser(recipients)) {
        SetFeedback(StringFormat(kNotYours, Escaped(id).c_str()).ToString(), "Error");
        return;
    }
    if (Element(record, "reported_spam") != kNotReported) {
        SetFeedback(StringFormat(kAlreadyReported, Escaped(id).c_str(), Escaped(sender).c_str(),
                                 Escaped(subject).c_str())
                        .ToString(),
                    "Success");
        return;
    }
    const std::optional<int> corpusRow = CorpusRow(bayes);

    Pointer<Email> mail = MakePointer<Email>(true, false, true);
    mail->Create(sender, recipients, subject, "", body);
    BayesianTable corpus;
    if (corpusRow) {
        corpus.Update(BayesianTable::kSpam, *corpusRow);
    } else {
        (void)corpus.Add(mail, BayesianTable::kSpam);
    }
    corpus.ActivateBayesianCorpus();
    fwk::Logger::Log(fwk::kLogDebug, "ReportSpam::DoReportSpam - Bayesian - %s", subject.c_str());
    if (Config::GetInt("qpv_do_upload", 0) == 1) {
        StatThread::Increment(StatId::kReported);
        if (Config::GetInt("report_spam_vl", 0) == 1) {
            mail->SetCheckUpload(false, true);
            mail->SetKnownSpam(false);
            FilterQueue.Push(mail);
            fwk::Logger::Log(fwk::kLogDebug,
                             "Successfully added reported Email ID(%d) to FilterManagerThread Queue for upload...",
                             mail->GetEmailId());
        }
    }
    DeliveredTable().Reported(id);
    SetFeedback(StringFormat(kReported, Escaped(id).c_str(), Escaped(sender).c_str(), Escaped(subject).c_str())
                    .ToString(),
                "Success");
    GrayListingFriendsTable().Delete(sender);
}
