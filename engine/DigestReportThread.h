#pragma once
// The digest thread: every 15 minutes it checks whether a digest is due
// (digests on and the last one at least `digest_report_time` hours old) and
// then mails every active user with an e-mail address one digest per alias,
// listing the grey-listed and quarantined mail addressed to that alias since
// the previous digest, each row with its rescue link. Mails are made from
// the templates DigestEmail.tmpl and DigestGreyResults.tmpl of the web root
// and sent through the site's MTA.
//
//   pass:  settings -> retry digests not sent last time -> index the
//          recipients of quarantined rows written by others -> carry on
//          with a run a stop ended -> due? -> queue the users, store the
//          new report time -> one mail per alias
//   wait:  15 minutes, or until Destroy
//
// A stop ends a run before the next alias: the queue keeps the users not
// yet done, each with the time its digest covers and the aliases already
// sent, and the next pass (after the next start) sends the rest.
//
// A digest the MTA did not take is kept and sent again at the next pass, up
// to kMaxSendAttempts times. A failing pass is logged and the thread waits
// for its next period.
//
// Thread safety: Start and Destroy belong to the service's thread; Pass runs
// on the digest thread only (or on a test's thread when it never started).

#include "framework/SettingsTable.h"
#include "framework/ThreadedObject.h"
#include "framework/WaitSemaphore.h"

class UserItem;
class UserTable;

#include <string>
#include <vector>

class DigestReportThread : public ThreadedObject {
public:
    static constexpr int kPeriodMs = 900000;
    static constexpr int kMaxSendAttempts = 96;
    static constexpr const char* kDigestTemplate = "DigestEmail.tmpl";
    static constexpr const char* kRowTemplate = "DigestGreyResults.tmpl";
    // The sender while digest_report_from is not set (or empty); the
    // general settings page shows the same default.
    static constexpr const char* kDefaultSender = setting::kDigestReportFrom.value.data();

    DigestReportThread();
    ~DigestReportThread() override;

    int ObjectThreadMethod() override;
    // Wakes the wait at once and waits for a run in progress to end.
    void Destroy() override;
    // Starts the thread.
    bool Start() { return CreateThread(); }

    // One pass of the thread's loop without its wait. Throws what the
    // database or the templates throw.
    void Pass();

    // The folder the templates are read from, ending in "/": the web
    // server's own (WebRoot), `root_document` else the webroot/ beside the
    // program.
    [[nodiscard]] static std::string DocumentRoot();

    // The number of digests waiting to be sent again.
    [[nodiscard]] size_t PendingCount() const { return m_pending.size(); }

private:
    struct PendingDigest {
        std::string sender;
        std::string recipient;
        std::string data;
        int attempts = 0;
    };

    void updateEnvironment();
    // The time of the digest about to be made, or "" when none is due.
    std::string IsReportDue();
    [[nodiscard]] bool IsStopping() const;
    // False when a stop ended it.
    [[nodiscard]] bool IndexNewRecipients();
    // Sends the digests of the queue's users; false when a stop ended it.
    [[nodiscard]] bool CreateReport();
    [[nodiscard]] bool ReportUser(UserTable& users, const UserItem& entry);
    void ReportAlias(const std::string& alias, const std::string& email);
    std::string GreyListingResults(const std::string& alias);
    std::string QuarantineResults(const std::string& alias);
    std::string ComposeMail(const std::string& alias, const std::string& recipient, const std::string& body);
    std::string UpdateHttpLink(const std::string& text, const std::string& page);
    static std::string LoadTemplate(const std::string& name);
    // True when the MTA took the mail; failures are logged.
    bool SendEmailReport(const std::string& sender, const std::string& recipient, const std::string& data);
    void SendPending();

    int m_registryVersion = -1;
    WaitSemaphore m_wake;
    bool m_enabled = false;
    bool m_mimeReport = false;
    int m_reportHours = 6;
    std::string m_lastReport;
    bool m_includeGrey = true;
    std::string m_reasons = "1,2,3,6";
    std::string m_sender;
    std::vector<PendingDigest> m_pending;
};
