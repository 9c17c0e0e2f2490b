#pragma once
// The mail context of one SMTP session with its verdict: the filter
// pipeline. ProcessEmail judges the current mail through the filters in
// their fixed order (trusted and local clients, white lists and custom
// white filters, the cloud service, block lists, custom black filters, black
// lists, grey listing, the Bayesian filter), may store it (quarantine, grey
// listing, Bayesian corpus, delivered mail), counts statistics and answers
// the result with the spam flag. The deciding reason goes to the context's
// reason text and, with the client address, to the mail's description.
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

#include <cstdint>
#include <optional>
#include <string>

class MilterContext : public fwk::IContext {
public:
    static constexpr int kCacheMaximum = 10000;
    static constexpr int kCacheBatch = 100;

    // The filter switches and limits; a switch is on when its stored value
    // is exactly 1.
    struct FilterSettings {
        // Registry settings.
        bool doUpload = true;
        bool discardEmptyEmails = true;
        int milterTimeoutSeconds = 50;
        bool useIsRoutable = true;
        bool useWhiteListing = true;
        bool useBlackListing = true;
        bool useFilterBlackListing = true;
        bool useFilterBlackListingUpload = false;
        bool useQpv = true;
        bool useVlIp = true;
        bool useRblToVl = true;
        bool useBlackListingIp = true;
        bool useBlackListingIpUpload = false;
        bool useGrayListingFriend = true;
        bool useSpamPassThrough = false;
        bool useBlackListingLanguage = false;
        bool useWildcards = true;
        bool useBypass = true;
        bool honeypot = false;
        bool addDuplicates = true;
        int grayListingSize = 1048576;
        // Database settings, read before every mail.
        bool passThroughMode = false;
        bool grayListing = true;
        bool spf = true;
        bool reportSpam = false;
        bool bayesian = false;
    };

    MilterContext();
    ~MilterContext() override = default;

    void NewEmail() override;
    // The verdict: never PASS THROUGH, which is answered as CONTINUE.
    MilterResult ProcessEmail(bool& spam) override;
    // The filter chain itself; an error inside it gives PASS THROUGH (or
    // DISCARD for an empty mail while `discard_empty_emails` is on).
    MilterResult ProcessEmailEx(bool& spam);
    // Clears the reason text and reads the settings (see above).
    void updateEnvironment();
    // Records the deciding reason in the context and in the mail's
    // description ("<reason>: IP(<client>)").
    void SetReason(const std::string& reason);
    // Queues a spam mail for upload to the cloud service.
    void DoUpload(const Pointer<Email>& mail);

    const FilterSettings& GetSettings() const { return m_settings; }
    const std::string& GetBayesianId() const { return m_bayesianId; }
    const std::string& GetDeliveredId() const { return m_deliveredId; }
    // A refused mail that could not be kept in the quarantine: the session
    // defers it instead, so the sender keeps it.
    bool QuarantineFailed() const { return m_quarantineFailed; }

    // Set by the session for a trusted client; kept from mail to mail and
    // cleared only when the session's thread takes a new connection.
    void SetTrusted(bool trusted) { m_trusted = trusted; }
    bool IsTrusted() const { return m_trusted; }

private:
    // The working flags of one run of the chain.
    struct ChainFlags {
        bool upload = false;
        bool pass = false;
    };

    void ReadRegistrySettings();
    void ReadLists();

    MilterResult RunChain(bool& spam);
    // A reason and CONTINUE.
    MilterResult Pass(const char* reason);
    void Construct();
    std::optional<MilterResult> CheckWhiteListing();
    void CheckBypass(ChainFlags& flags);
    void CheckSpamPassThrough(ChainFlags& flags);
    bool CheckReportedSender();
    std::optional<MilterResult> CheckCustomWhiteFilter();
    void CheckCloud(bool& spam);
    void CheckCloudIP(ChainFlags& flags);
    void CheckRBL(bool& spam, ChainFlags& flags);
    // True when SPF lets the client send for the sender (or the sender is a
    // known grey-listing friend): grey listing is then skipped.
    bool CheckSPF();
    void CheckCustomBlackFilter(bool& spam, ChainFlags& flags);
    void CheckBlackListing(bool& spam);
    void CheckBlackListingIP(bool& spam, ChainFlags& flags);
    void CheckBlackListingLanguage(bool& spam);
    MilterResult Refuse(bool& spam);
    std::optional<MilterResult> CheckGrayListing();
    std::optional<MilterResult> CheckBayesian(bool& spam);
    void Quarantine();
    // Sends a reported sender's mail on to the maker's report server.
    void ForwardReportedMail();
    // Black-listed: the reason, its log line, the count, the quarantine code.
    void BlackListed(bool& spam, const std::string& reason, const char* logText);

    // The trimmed envelope sender does not occur among the recipients.
    bool SenderIsNotRecipient() const;

    std::string m_bayesianId = "0";
    bool m_quarantineFailed = false;
    std::string m_deliveredId = "0";
    bool m_trusted = false;
    FilterSettings m_settings;
    int m_configVersion = -1;
    // Cleared by the cloud cache step for a known mail stored no more.
    bool m_quarantine = true;
    DelimiterLine m_whiteListingIps;
    DelimiterLine m_spamPassThrough;
    DelimiterLine m_blackListingLanguage;
    CacheMap<unsigned int> m_whiteIpCache{kCacheMaximum, kCacheBatch};
    CacheMap<std::string> m_languageCache{kCacheMaximum, kCacheBatch};
    RBLFilter m_rblFilter;
    // The trimmed addresses of the mail being judged.
    std::string m_sender;
    std::string m_headerFrom;
    std::string m_recipients;
};
