#pragma once
// The mail context of one SMTP session with its verdict: the filter
// pipeline. ProcessEmail judges the current mail through the chain of
// filter steps and answers one Verdict value (result, spam flag, reason,
// what the outcome keeps and the ids of the rows it stored); nothing of the
// verdict leaves any other way.
//
// The chain is one table of steps in their fixed order (RunChain): clients
// of the site, the mail's completion, white lists, bypass and spam
// pass-through, the reported sender, custom white filters, the cloud
// service, then while no filter has called the mail spam the cloud's
// address cache, block lists, custom black filters and black lists; the
// upload, pass-through and refusal of spam; the honeypot, SPF with grey
// listing, the Bayesian filter, the delivered copy. Each step is a function
// of one signature that reads the mail, adds to the verdict, counts its own
// statistic and says whether the chain goes on; a new filter is one such
// function and one row of the table. The steps store nothing of the
// outcome: the rows the verdict keeps (corpus, quarantine, delivered copy)
// are written after the chain by VerdictRecorder, which also writes the
// tracking row the session asks for once the mail's fate is known.
//
// The filter switches and lists are the context's own copies: registry
// values are read again only when the settings store has changed, database
// values before every mail (updateEnvironment).
//
// The reported-sender check is not built yet: its step behaves as a filter
// that is switched off. The block lists keep a mail waiting about one DNS
// time-out per kind of list (RBLFilter); SPF asks its questions one after
// the other, a bounded number of them within one deadline (SPFCheck).
//
// The cloud check is the one step that crosses threads: the mail goes onto
// FilterQueue and the session waits at most `milter_timeout` seconds for a
// cloud worker's verdict. Without a configured `qpv_url` nothing is queued.
//
// Thread safety: as fwk::IContext, one session thread. The tables it uses
// serialise themselves.

#include "engine/IContext.h"
#include "engine/RBLFilter.h"
#include "framework/CacheMap.h"
#include "framework/DelimiterLine.h"
#include "framework/SettingsTable.h"

#include <cstdint>
#include <string>
#include <vector>

class MilterContext : public fwk::IContext {
public:
    static constexpr int kCacheMaximum = 10000;
    static constexpr int kCacheBatch = 100;

    // The filter switches and limits; a switch is on when its stored value
    // is exactly 1.
    struct FilterSettings {
        // Registry settings.
        bool doUpload = setting::kQpvDoUpload.DefaultFlag();
        bool discardEmptyEmails = setting::kDiscardEmptyEmails.DefaultFlag();
        int milterTimeoutSeconds = setting::kMilterTimeout.DefaultInt();
        bool useIsRoutable = setting::kUseIsRoutable.DefaultFlag();
        bool useWhiteListing = setting::kUseWhiteListing.DefaultFlag();
        bool useBlackListing = setting::kUseBlackListing.DefaultFlag();
        bool useFilterBlackListing = setting::kUseFilterBlackListing.DefaultFlag();
        bool useFilterBlackListingUpload = setting::kUseFilterBlackListingUpload.DefaultFlag();
        bool useQpv = setting::kUseQpv.DefaultFlag();
        bool useVlIp = setting::kUseVlIp.DefaultFlag();
        bool useRblToVl = setting::kUseRblToVl.DefaultFlag();
        bool useBlackListingIp = setting::kUseBlackListingIp.DefaultFlag();
        bool useBlackListingIpUpload = setting::kUseBlackListingIpUpload.DefaultFlag();
        bool useGrayListingFriend = setting::kUseGrayListingFriend.DefaultFlag();
        bool useSpamPassThrough = setting::kUseSpamPassThrough.DefaultFlag();
        bool useBlackListingLanguage = setting::kUseBlackListingLanguage.DefaultFlag();
        bool useWildcards = setting::kUseWildcards.DefaultFlag();
        bool useBypass = setting::kUseBypass.DefaultFlag();
        bool honeypot = setting::kHoneypot.DefaultFlag();
        bool addDuplicates = setting::kAddDuplicates.DefaultFlag();
        int grayListingSize = setting::kGrayListingSize.DefaultInt();
        // Database settings, read before every mail.
        bool passThroughMode = setting::kAction.DefaultFlag();
        bool grayListing = setting::kGrayListing.DefaultFlag();
        bool spf = setting::kUseSpf.DefaultFlag();
        bool reportSpam = setting::kUseReportSpam.DefaultFlag();
        bool bayesian = setting::kUseBayesian.DefaultFlag();
        bool useAutoReport = setting::kUseAutoReport.DefaultFlag();
        // A cloud service host is configured.
        bool cloudService = !setting::kQpvUrl.value.empty();
    };

    MilterContext();
    ~MilterContext() override = default;

    void NewEmail() override;
    // The verdict: never PASS THROUGH, which is answered as CONTINUE.
    Verdict ProcessEmail() override;
    // The filter chain and the rows its verdict keeps. An error inside gives
    // PASS THROUGH (or DISCARD for an empty mail while
    // `discard_empty_emails` is on), with what the steps before it found.
    Verdict ProcessEmailEx();
    // Reads the settings (see above).
    void updateEnvironment();
    // Queues a spam mail for upload to the cloud service.
    void DoUpload(const Pointer<Email>& mail);

    const FilterSettings& GetSettings() const { return m_settings; }

    // What a verdict says of a client that skips the filters (trusted,
    // authenticated by the MTA, or of a local address: "Local IP:
    // IP(127.0.0.1)"), for the row of a mail that was never judged; nothing
    // for any other client, as for its clean mail.
    void DescribeClient(Verdict& verdict);

    // Set by the session for a trusted client; kept from mail to mail and
    // cleared only when the session's thread takes a new connection.
    void SetTrusted(bool trusted) { m_trusted = trusted; }
    bool IsTrusted() const { return m_trusted; }

private:
    // What a step tells the chain: go on with the next step, or stop with
    // the verdict as it stands.
    enum class FilterStatus { kContinue, kStop };
    // A step of the chain; it adds to the verdict.
    using FilterStep = FilterStatus (MilterContext::*)(Verdict&);

    void ReadRegistrySettings();
    void ReadLists();

    void RunChain(Verdict& verdict);

    // The steps, in the chain's order.
    FilterStatus CountProcessed(Verdict& verdict);
    FilterStatus CheckSiteClient(Verdict& verdict);
    FilterStatus Construct(Verdict& verdict);
    FilterStatus CheckWhiteListing(Verdict& verdict);
    FilterStatus CheckBypass(Verdict& verdict);
    FilterStatus CheckSpamPassThrough(Verdict& verdict);
    FilterStatus CheckReportedSender(Verdict& verdict);
    FilterStatus CheckCustomWhiteFilter(Verdict& verdict);
    FilterStatus CheckCloud(Verdict& verdict);
    FilterStatus CheckCloudIP(Verdict& verdict);
    FilterStatus CheckRBL(Verdict& verdict);
    FilterStatus CheckCustomBlackFilter(Verdict& verdict);
    FilterStatus CheckBlackListing(Verdict& verdict);
    FilterStatus CheckBlackListingIP(Verdict& verdict);
    FilterStatus CheckBlackListingLanguage(Verdict& verdict);
    FilterStatus Upload(Verdict& verdict);
    FilterStatus PassThrough(Verdict& verdict);
    FilterStatus Refuse(Verdict& verdict);
    FilterStatus ActAsHoneypot(Verdict& verdict);
    FilterStatus CheckGrayListing(Verdict& verdict);
    FilterStatus CheckBayesian(Verdict& verdict);
    FilterStatus KeepDelivered(Verdict& verdict);
    FilterStatus NotFound(Verdict& verdict);

    // Records the deciding reason in the verdict: the reason and the
    // description "<reason>: IP(<client>)".
    void SetReason(Verdict& verdict, const std::string& reason) const;
    // Stops the chain with the result and, when given, the reason.
    FilterStatus Decide(Verdict& verdict, MilterResult result, const std::string& reason = {}) const;
    // True when SPF lets the client send for the sender (or the sender is a
    // known grey-listing friend): grey listing is then skipped.
    bool CheckSPF();
    // Sends a reported sender's mail on to the maker's report server.
    void ForwardReportedMail();
    // Black-listed: the reason, its log line, the count, the quarantine code.
    void BlackListed(Verdict& verdict, const std::string& reason, const char* logText);

    // The envelope sender names a mailbox, and none of the recipients is
    // that mailbox (a sender forged as the recipient passes as no friend).
    // Mailboxes are compared whole, in their list form, without regard to
    // case: s@example.org is no recipient of a mail to bos@example.org.
    bool SenderMayBeFriend() const;

    bool m_trusted = false;
    FilterSettings m_settings;
    int m_configVersion = -1;
    DelimiterLine m_whiteListingIps;
    DelimiterLine m_spamPassThrough;
    DelimiterLine m_blackListingLanguage;
    CacheMap<unsigned int> m_whiteIpCache{kCacheMaximum, kCacheBatch};
    CacheMap<std::string> m_languageCache{kCacheMaximum, kCacheBatch};
    RBLFilter m_rblFilter;
    // The trimmed addresses of the mail being judged.
    std::string m_sender;
    std::string m_headerFrom;
    // Those of the From fields after the first.
    std::vector<std::string> m_otherHeaderFroms;
    std::string m_recipients;
};
