#pragma once
// The page that a delivered mail's report-spam link opens; it shows the
// mail, and its button reports it. The stored copy of the mail becomes spam
// training for the Bayesian filter (its corpus row set to spam; a new spam
// row when the link names none or its row is gone), the stored row is
// marked reported, and the sender is no longer a grey-listing friend; with
// the registry settings qpv_do_upload and report_spam_vl the report is
// counted and the mail queued for upload to the cloud service. A second
// report of the same mail changes nothing. A link whose corpus row is not
// the one stored with its mail reports nothing, and so does a report whose
// mail could not be stored in the corpus: it says so and leaves the mail
// unreported.
//
// A clone serves one request on one connection thread. The report holds the
// Bayesian corpus lock and, inside it, the grey-listing friends lock.

#include "admin/mail/LinkPage.h"

#include <optional>

class BayesianTable;
class Email;

class ReportSpam : public LinkPage {
public:
    static constexpr const char* kFailure = "Failed to report this email as spam...";
    static constexpr const char* kMustLogin = "Must login to report this email as spam...";
    static constexpr const char* kReportFailed = "Email ID(%s) failed to report as spam...";
    static constexpr const char* kNotYours = "Email ID(%s) is not addressed to you, nothing was reported...";
    static constexpr const char* kNotItsRow =
        "Email ID(%s) does not match the corpus entry of its link, nothing was reported...";
    static constexpr const char* kNotStored =
        "Email ID(%s) could not be stored for the Bayesian filter, nothing was reported...";
    static constexpr const char* kQuestion = "Report this email as spam?";
    static constexpr const char* kReported =
        "Email ID(%s) Reported successfully as spam...<br/><br/>Email From: %s<br/>Subject: %s<br/>";
    static constexpr const char* kAlreadyReported =
        "Email ID(%s) Already reported successfully as spam...<br/><br/>Email From: %s<br/>Subject: %s<br/>";

    ReportSpam();

    Pointer<WebServlet> Clone() override;

    // The report of the stored row; the ids as the link carries them.
    void DoReportSpam(const std::string& deliveredId, const std::string& bayesianId);

protected:
    bool Summarise(const std::vector<std::string>& values, std::string& summary) override;
    void Act(const std::vector<std::string>& values) override;

private:
    // The stored copy a link names, read for one who may report it.
    struct Mail {
        int id = 0;
        std::string record;
        std::string sender;
        std::string subject;
        std::optional<int> corpusRow;
    };

    // The copy when it may be reported now; else false with the feedback
    // set. An id that is not the link's number refuses the report.
    bool Read(const std::string& deliveredId, const std::string& bayesianId, Mail& mail);
    // The ids and the stored row they name; false when an id is no number
    // of its link.
    static bool ReadIds(const std::string& deliveredId, const std::string& bayesianId, Mail& mail);
    void Report(const std::string& deliveredId, const std::string& bayesianId);
    // Sets the link's corpus row to spam, or adds the mail as spam when the
    // link names none or its row is gone; false when no row changed.
    static bool MarkSpam(BayesianTable& corpus, const std::optional<int>& corpusRow, const Pointer<Email>& mail);
};
