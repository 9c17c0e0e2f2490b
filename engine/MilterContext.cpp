#include "engine/MilterContext.h"

#include "database/BayesianTable.h"
#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseSchema.h"
#include "database/FilterBlackListingTable.h"
#include "database/ListValueCheck.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/GrayListingTable.h"
#include "database/SQLiteException.h"
#include "database/WhiteListingIPTable.h"
#include "database/WhiteListingTable.h"
#include "engine/AutoReport.h"
#include "engine/FilterManagerThread.h"
#include "engine/FilterQueue.h"
#include "engine/NativeQPVFilter.h"
#include "engine/SPFCheck.h"
#include "engine/StatThread.h"
#include "engine/VerdictRecorder.h"
#include "framework/Config.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/net/IPAddress.h"
#include "framework/net/SMTPSocket.h"
#include "mail/AnonymizerEmptyException.h"
#include "mail/EmailException.h"
#include "mail/Mailbox.h"

#include <algorithm>
#include <arpa/inet.h>

namespace {

constexpr const char* kAddressTrim = "<> \n\r\t";
constexpr const char* kNoReason = "Not Found in filters";
constexpr int kReportTimeoutMs = 15000;
// The public block list whose hits are also reported to the cloud service:
// none is configured, so a block-list hit uploads nothing.
constexpr const char* kUploadRblZone = "";

int QuarantineCode(QuarantineReason reason)
{
    return static_cast<int>(reason);
}

std::string TrimAddress(const std::string& address)
{
    return Trim(address, kAddressTrim).ToString();
}

const char* ResultName(MilterResult result)
{
    switch (result) {
    case MilterResult::kDiscard:
        return "DISCARD";
    case MilterResult::kDiscardAgain:
        return "DISCARD AGAIN";
    case MilterResult::kContinue:
        return "CONTINUE";
    case MilterResult::kTempFail:
        return "TEMP FAIL";
    case MilterResult::kTempFailAgain:
        return "TEMP FAIL AGAIN";
    case MilterResult::kPassThrough:
        return "PASS THROUGH";
    }
    return "UNKNOWN MILTER TYPE";
}

constexpr int kMillisecondsPerSecond = 1000;

}  // namespace

MilterContext::MilterContext()
{
    updateEnvironment();
}

void MilterContext::NewEmail()
{
    fwk::IContext::NewEmail();
}

// ---------------------------------------------------------------------------
// Settings

void MilterContext::updateEnvironment()
{
    if (Config::GetVersion() != m_configVersion) {
        ReadRegistrySettings();
        ReadLists();
        m_configVersion = Config::GetVersion();
    }
    m_settings.passThroughMode = ConfigureTable::Flag(setting::kAction);
    m_settings.grayListing = ConfigureTable::Flag(setting::kGrayListing);
    m_settings.spf = ConfigureTable::Flag(setting::kUseSpf);
    m_settings.reportSpam = ConfigureTable::Flag(setting::kUseReportSpam);
    m_settings.bayesian = ConfigureTable::Flag(setting::kUseBayesian);
    m_settings.useAutoReport = ConfigureTable::Flag(setting::kUseAutoReport);
    // Without a configured service host no mail is queued for the cloud and
    // no session waits for it; the verdict caches still answer.
    m_settings.cloudService = !Config::Text(setting::kQpvUrl).empty();
}

void MilterContext::ReadRegistrySettings()
{
    FilterSettings& s = m_settings;
    s.doUpload = Config::Flag(setting::kQpvDoUpload);
    s.discardEmptyEmails = Config::Flag(setting::kDiscardEmptyEmails);
    s.milterTimeoutSeconds = Config::Int(setting::kMilterTimeout);
    s.useIsRoutable = Config::Flag(setting::kUseIsRoutable);
    s.useWhiteListing = Config::Flag(setting::kUseWhiteListing);
    s.useBlackListing = Config::Flag(setting::kUseBlackListing);
    s.useFilterBlackListing = Config::Flag(setting::kUseFilterBlackListing);
    s.useFilterBlackListingUpload = Config::Flag(setting::kUseFilterBlackListingUpload);
    s.useQpv = Config::Flag(setting::kUseQpv);
    s.useVlIp = Config::Flag(setting::kUseVlIp);
    s.useRblToVl = Config::Flag(setting::kUseRblToVl);
    s.useBlackListingIp = Config::Flag(setting::kUseBlackListingIp);
    s.useBlackListingIpUpload = Config::Flag(setting::kUseBlackListingIpUpload);
    s.useGrayListingFriend = Config::Flag(setting::kUseGrayListingFriend);
    s.useSpamPassThrough = Config::Flag(setting::kUseSpamPassThrough);
    s.useBlackListingLanguage = Config::Flag(setting::kUseBlackListingLanguage);
    s.useWildcards = Config::Flag(setting::kUseWildcards);
    s.useBypass = Config::Flag(setting::kUseBypass);
    s.honeypot = Config::Flag(setting::kHoneypot);
    s.addDuplicates = Config::Flag(setting::kAddDuplicates);
    s.grayListingSize = Config::Int(setting::kGrayListingSize);
}

void MilterContext::ReadLists()
{
    m_whiteListingIps.Parse(Config::Text(setting::kWhiteListingIps), ';', DelimiterLine::kFieldTrim);
    m_spamPassThrough.Parse(Config::Text(setting::kSpamPassThrough), ';', DelimiterLine::kFieldTrim);
    m_blackListingLanguage.Parse(Config::Text(setting::kBlackListingLanguage), ';', DelimiterLine::kFieldTrim);

    m_whiteIpCache.Clear();
    for (const std::string& field : m_whiteListingIps.GetFields()) {
        in_addr address{};
        if (inet_pton(AF_INET, field.c_str(), &address) != 1) {
            // Not an address: it would otherwise list 255.255.255.255.
            fwk::Logger::Log(fwk::kLogWarning, "MilterContext::updateEnvironment - white_listing_ips entry (%s) "
                                               "is not an IPv4 address", field.c_str());
            continue;
        }
        m_whiteIpCache.Add(address.s_addr);
    }
    m_languageCache.Clear();
    for (const std::string& field : m_blackListingLanguage.GetFields()) {
        m_languageCache.Add(field);
    }
}

// ---------------------------------------------------------------------------
// Verdict

Verdict MilterContext::ProcessEmail()
{
    const int id = GetEmailID();
    // The mail's counts (processed, its verdict) reach the statistics in one step.
    const StatThread::CountsTogether counts;
    Verdict verdict;
    try {
        updateEnvironment();
        fwk::Logger::Log(fwk::kLogDebug, "Start Processing Email ID(%d)...", id);
        if (!m_email) {
            return verdict;
        }
        m_email->SetSourceIp(m_clientIP);
        verdict = ProcessEmailEx();
        fwk::Logger::Log(fwk::kLogDebug, "End Processing Email ID(%d)  %s...", id, ResultName(verdict.result));
        if (verdict.result == MilterResult::kContinue) {
            StatThread::Increment(StatId::kEmailsOk);
        }
        if (verdict.result == MilterResult::kPassThrough) {
            verdict.result = MilterResult::kContinue;
        }
        return verdict;
    } catch (const AnonymizerEmptyException& e) {
        StatThread::Increment(StatId::kEmptyEmailBody);
        fwk::Logger::LogSync(fwk::kLogWarning,
                             "MilterContext::ProcessEmail - Email ID(%d) AnonymizerEmptyException - %s", id, e.what());
        verdict.result = m_settings.discardEmptyEmails ? MilterResult::kDiscard : MilterResult::kContinue;
        return verdict;
    } catch (const EmailException& e) {
        StatThread::Increment(StatId::kEmptyEmailBody);
        fwk::Logger::LogSync(fwk::kLogWarning, "MilterContext::ProcessEmail - Email ID(%d) EmailException - %s", id,
                             e.what());
    } catch (const StdException& e) {
        fwk::Logger::LogSync(fwk::kLogError, "MilterContext::ProcessEmail - Email ID(%d) StdException - %s", id,
                             e.what());
    } catch (const std::exception& e) {
        fwk::Logger::LogSync(fwk::kLogError, "MilterContext::ProcessEmail - Email ID(%d) exception - %s", id,
                             e.what());
    } catch (...) {
        fwk::Logger::LogSync(fwk::kLogError, "Unknown exception thrown in MilterContext::ProcessEmail - Email ID(%d)",
                             id);
    }
    verdict.result = MilterResult::kContinue;
    return verdict;
}

Verdict MilterContext::ProcessEmailEx()
{
    Verdict verdict;
    try {
        RunChain(verdict);
        // Inside the chain's guard: a store that throws lets the mail pass,
        // as an error of any step does.
        VerdictRecorder::Keep(verdict, m_email);
        return verdict;
    } catch (const AnonymizerEmptyException& e) {
        fwk::Logger::LogSync(fwk::kLogDebug,
                             "MilterContext::ProcessEmailEx - Email ID(%d) - AnonymizerEmptyException - %s",
                             GetEmailID(), e.what());
        StatThread::Increment(StatId::kEmptyEmailBody);
        verdict.result = m_settings.discardEmptyEmails ? MilterResult::kDiscard : MilterResult::kPassThrough;
        return verdict;
    } catch (const EmailException& e) {
        fwk::Logger::LogSync(fwk::kLogWarning, "MilterContext::ProcessEmailEx - EmailException - %s", e.what());
        StatThread::Increment(StatId::kEmptyEmailBody);
    } catch (const StdException& e) {
        fwk::Logger::LogSync(fwk::kLogError, "MilterContext::ProcessEmailEx - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::LogSync(fwk::kLogError, "MilterContext::ProcessEmailEx - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::LogSync(fwk::kLogError, "Unknown exception thrown in MilterContext::ProcessEmailEx");
    }
    verdict.result = MilterResult::kPassThrough;
    return verdict;
}

void MilterContext::RunChain(Verdict& verdict)
{
    // When a step runs: always, only while no filter has called the mail
    // spam, or only once one has.
    enum class Runs { kAlways, kWhileClean, kOnSpam };
    struct Row {
        FilterStep step;
        Runs runs;
    };
    // The first step that stops decides. The maker's no-reply address, whose
    // bounces would pass unjudged before SPF, is not configured: it has no
    // step.
    static constexpr Row kChain[] = {
        {&MilterContext::CountProcessed, Runs::kAlways},
        {&MilterContext::CheckSiteClient, Runs::kAlways},
        {&MilterContext::Construct, Runs::kAlways},
        {&MilterContext::CheckWhiteListing, Runs::kAlways},
        {&MilterContext::CheckBypass, Runs::kAlways},
        {&MilterContext::CheckSpamPassThrough, Runs::kAlways},
        {&MilterContext::CheckReportedSender, Runs::kAlways},
        {&MilterContext::CheckCustomWhiteFilter, Runs::kAlways},
        {&MilterContext::CheckCloud, Runs::kAlways},
        {&MilterContext::CheckCloudIP, Runs::kWhileClean},
        {&MilterContext::CheckRBL, Runs::kWhileClean},
        {&MilterContext::CheckCustomBlackFilter, Runs::kWhileClean},
        {&MilterContext::CheckBlackListing, Runs::kWhileClean},
        {&MilterContext::CheckBlackListingIP, Runs::kWhileClean},
        {&MilterContext::CheckBlackListingLanguage, Runs::kWhileClean},
        {&MilterContext::Upload, Runs::kAlways},
        {&MilterContext::PassThrough, Runs::kAlways},
        {&MilterContext::Refuse, Runs::kOnSpam},
        {&MilterContext::ActAsHoneypot, Runs::kAlways},
        {&MilterContext::CheckGrayListing, Runs::kAlways},
        {&MilterContext::CheckBayesian, Runs::kAlways},
        {&MilterContext::KeepDelivered, Runs::kAlways},
        {&MilterContext::NotFound, Runs::kAlways},
    };
    for (const Row& row : kChain) {
        if ((row.runs == Runs::kWhileClean && verdict.spam) || (row.runs == Runs::kOnSpam && !verdict.spam)) {
            continue;
        }
        if ((this->*row.step)(verdict) == FilterStatus::kStop) {
            return;
        }
    }
}

MilterContext::FilterStatus MilterContext::Decide(Verdict& verdict, MilterResult result,
                                                  const std::string& reason) const
{
    if (!reason.empty()) {
        SetReason(verdict, reason);
    }
    verdict.result = result;
    return FilterStatus::kStop;
}

MilterContext::FilterStatus MilterContext::CountProcessed(Verdict& /*verdict*/)
{
    StatThread::Increment(StatId::kProcessed);
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckSiteClient(Verdict& verdict)
{
    if (m_trusted) {
        return Decide(verdict, MilterResult::kContinue, "Trusted IP");
    }
    if (m_authenticated) {
        return Decide(verdict, MilterResult::kContinue, "Authenticated by MTA");
    }
    if (m_settings.useIsRoutable && !IsPublicIP(m_clientIP)) {
        return Decide(verdict, MilterResult::kContinue, "Local IP");
    }
    return FilterStatus::kContinue;
}

void MilterContext::DescribeClient(Verdict& verdict)
{
    (void)CheckSiteClient(verdict);
}

MilterContext::FilterStatus MilterContext::Construct(Verdict& /*verdict*/)
{
    const int id = GetEmailID();
    fwk::Logger::LogSync(fwk::kLogDebug, "MilterContext::ProcessEmail - Start Construct Email ID(%d), mail from:%s", id,
                         m_email->GetMailFrom().c_str());
    m_email->Create(true, false);
    fwk::Logger::LogSync(fwk::kLogDebug, "MilterContext::ProcessEmail - End Construct Email ID(%d)", id);
    // The lists hold each value in one form; the senders are looked up in
    // it, a quoted local part that holds a dot-atom as that dot-atom.
    m_sender = Mailbox::ListForm(m_email->GetMailFrom());
    m_headerFrom = Mailbox::ListForm(m_email->GetHeaderFrom());
    m_otherHeaderFroms.clear();
    for (const std::string& from : m_email->GetOtherHeaderFroms()) {
        m_otherHeaderFroms.push_back(Mailbox::ListForm(from));
    }
    m_recipients = Mailbox::Unquoted(TrimAddress(m_email->GetTo()));
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckWhiteListing(Verdict& verdict)
{
    if (!m_settings.useWhiteListing) {
        return FilterStatus::kContinue;
    }
    if (m_whiteIpCache.Find(m_clientIP) != 0 || WhiteListingIPTable().Match(m_clientIP) != 0) {
        return Decide(verdict, MilterResult::kContinue, "White Listing IP");
    }
    // A sender of a local domain can be forged and mail from inside is
    // recognised anyway: no row white-lists it, whenever the row was
    // written, so it is not searched.
    // Nor does a row white-list a mail with several From fields: a reader
    // may show another one than the gateway judged.
    const bool ownSender = ListValueCheck::IsOwnSender(m_sender);
    const bool ownHeaderFrom = ListValueCheck::IsOwnSender(m_headerFrom) || m_email->HasSeveralFromFields();
    WhiteListingTable whiteList;
    const int id = GetEmailID();
    if (m_settings.useWildcards) {
        fwk::Logger::Log(fwk::kLogDebug, "MilterContext::ProcessEmail - Email ID(%d), searchWildCard smtp from:%s", id,
                         m_sender.c_str());
        if (!ownSender && whiteList.SearchWildcard(m_sender) != 0) {
            return Decide(verdict, MilterResult::kContinue, "White Listing (S)");
        }
        fwk::Logger::Log(fwk::kLogDebug, "MilterContext::ProcessEmail - Email ID(%d), searchWildCard header from:%s",
                         id, m_headerFrom.c_str());
        if (!ownHeaderFrom && whiteList.SearchWildcard(m_headerFrom) != 0) {
            return Decide(verdict, MilterResult::kContinue, "White Listing (H)");
        }
        return FilterStatus::kContinue;
    }
    if (!ownSender && whiteList.Search(m_sender) != 0) {
        return Decide(verdict, MilterResult::kContinue, "White Listing (S)");
    }
    if (!ownHeaderFrom && whiteList.Search(m_headerFrom) != 0) {
        return Decide(verdict, MilterResult::kContinue, "White Listing (H)");
    }
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckBypass(Verdict& verdict)
{
    if (!m_settings.useBypass || m_email->HasMultipleRecipients()) {
        return FilterStatus::kContinue;
    }
    BypassTable bypass;
    const int id = m_settings.useWildcards ? bypass.SearchWildcard(m_recipients) : bypass.Search(m_recipients);
    if (id != 0) {
        verdict.pass = true;
    }
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckSpamPassThrough(Verdict& verdict)
{
    if (!m_settings.useSpamPassThrough) {
        return FilterStatus::kContinue;
    }
    const std::string recipients = Mailbox::UnquotedAll(m_email->GetTo());
    for (const std::string& entry : m_spamPassThrough.GetFields()) {
        const size_t position = recipients.find(entry);
        if (position == std::string::npos) {
            continue;
        }
        // The entry must stand outside any angle brackets.
        const size_t closing = recipients.find('>');
        const bool closingBefore = closing != std::string::npos && closing <= position;
        const bool openingAfter = recipients.find('<', position) != std::string::npos;
        if (!closingBefore && !openingAfter && !m_email->HasMultipleRecipients()) {
            verdict.pass = true;
        }
    }
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckReportedSender(Verdict& verdict)
{
    if (!m_settings.useAutoReport || !AutoReport::IsReportedSender(m_sender)) {
        return FilterStatus::kContinue;
    }
    SetReason(verdict, "Corrupted");
    ForwardReportedMail();
    return Decide(verdict, MilterResult::kContinue);
}

void MilterContext::ForwardReportedMail()
{
    if (!AutoReport::IsReportConfigured()) {
        return;  // no report endpoint: nothing leaves the site
    }
    try {
        SMTPSocket socket(0, kReportTimeoutMs);
        socket.Connect(AutoReport::GetReportServer(), AutoReport::GetReportPort(), AutoReport::kHeloName, true);
        socket.SendMail(Config::Text(setting::kAutoReportFromEmail), Config::Text(setting::kAutoReportToEmail),
                        m_email->GetRaw());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "MilterContext::ProcessEmail - Email ID(%d) forwarding failed - %s",
                         GetEmailID(), e.what());
    }
}

MilterContext::FilterStatus MilterContext::CheckCustomWhiteFilter(Verdict& verdict)
{
    if (!m_settings.useFilterBlackListing) {
        return FilterStatus::kContinue;
    }
    std::string name;
    if (FilterWhiteListingTable().Search(m_email, name) == 0) {
        return FilterStatus::kContinue;
    }
    return Decide(verdict, MilterResult::kContinue, "Custom Filter White::" + name);
}

MilterContext::FilterStatus MilterContext::CheckCloud(Verdict& verdict)
{
    const int id = GetEmailID();
    // The cache knows what the service called spam, even with the check off.
    if (NativeQPVFilter::FindInCache(m_email)) {
        StatThread::Increment(StatId::kVantrel);
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) known spam (found in VL cache)...", id);
        m_email->SetKnownSpam(true);
        verdict.spam = true;
        verdict.quarantinedBy = QuarantineCode(QuarantineReason::kVantrel);
        if (m_settings.useQpv) {
            verdict.quarantine = m_settings.addDuplicates;
        }
        SetReason(verdict, "Vantrel cache");
        return FilterStatus::kContinue;
    }
    if (!m_settings.useQpv || !m_settings.cloudService) {
        return FilterStatus::kContinue;
    }
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Not in qpv cache...", id);
    if (!FilterManagerThread::HasRoom()) {
        fwk::Logger::Log(fwk::kLogWarning, "Email ID(%d) not added to QPV queue max reached...", id);
        return FilterStatus::kContinue;
    }
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) qpv ok...", id);
    FilterQueue.Push(m_email);
    fwk::Logger::Log(fwk::kLogDebug, "Successfully added Email ID(%d) to FilterManagerThread Queue for checking...",
                     id);
    m_email->WaitForCheck(m_settings.milterTimeoutSeconds * kMillisecondsPerSecond);
    if (m_email->IsKnownSpam()) {
        StatThread::Increment(StatId::kVantrel);
        verdict.spam = true;
        verdict.quarantinedBy = QuarantineCode(QuarantineReason::kVantrel);
        SetReason(verdict, "Vantrel");
    }
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckCloudIP(Verdict& verdict)
{
    if (m_settings.useVlIp && NativeQPVFilter::FindIPInCache(m_email)) {
        verdict.upload = true;
    }
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckRBL(Verdict& verdict)
{
    const fwk::LogInstance scope("RBL Check", fwk::kLogDebug);
    const bool cacheHit = RBLFilter::FindInCache(m_email);
    std::string listName;
    if (!cacheHit) {
        m_rblFilter.Filter(listName, m_email);
    }
    if (!m_email->IsKnownSpam()) {
        return FilterStatus::kContinue;
    }
    if (!listName.empty() && listName == kUploadRblZone) {
        verdict.upload = true;
    }
    verdict.spam = true;
    verdict.quarantinedBy = QuarantineCode(QuarantineReason::kRbl);
    const int id = GetEmailID();
    if (cacheHit) {
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in VL RBL(Cache))...", id);
        StatThread::Increment(StatId::kVantrel);
        SetReason(verdict, "Vantrel RBL cache");
    } else {
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in RBL)...", id);
        StatThread::Increment(StatId::kRbl);
        SetReason(verdict, "RBL(" + listName + ")");
    }
    if (m_settings.useRblToVl) {
        NativeQPVFilter::AddToCache(m_email);
    }
    return FilterStatus::kContinue;
}

bool MilterContext::CheckSPF()
{
    const int id = GetEmailID();
    const bool mayBeFriend = m_settings.useGrayListingFriend && SenderMayBeFriend();
    if (mayBeFriend && GrayListingFriendsTable().Search(m_sender) != 0) {
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (SPF Pass) in cache...", id);
        return true;
    }
    const SPFCheck check(IPToString(m_clientIP), ToLower(m_email->GetMailFrom()), m_helo, 0, "");
    if (!check.GetResult()) {
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (SPF Failed)...", id);
        return false;
    }
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (SPF Pass)...", id);
    if (mayBeFriend) {
        GrayListingFriendsTable().New(m_sender);
    }
    return true;
}

MilterContext::FilterStatus MilterContext::CheckCustomBlackFilter(Verdict& verdict)
{
    if (!m_settings.useFilterBlackListing) {
        return FilterStatus::kContinue;
    }
    std::string name;
    if (FilterBlackListingTable().Search(m_email, name) == 0) {
        return FilterStatus::kContinue;
    }
    SetReason(verdict, "Custom Filter Black::" + name);
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in Custom Filter Black)...", GetEmailID());
    StatThread::Increment(StatId::kCustomFilter);
    verdict.quarantinedBy = QuarantineCode(QuarantineReason::kCustomFilter);
    verdict.spam = true;
    verdict.upload = m_settings.useFilterBlackListingUpload;
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckBlackListing(Verdict& verdict)
{
    if (!m_settings.useBlackListing) {
        return FilterStatus::kContinue;
    }
    BlackListingTable blackList;
    const auto listed = [&](const std::string& address) {
        return (m_settings.useWildcards ? blackList.SearchWildcard(address) : blackList.Search(address)) != 0;
    };
    // Every From field counts: a reader may show any of several.
    const auto anyHeaderFromListed = [&] {
        return listed(m_headerFrom) || std::any_of(m_otherHeaderFroms.begin(), m_otherHeaderFroms.end(), listed);
    };
    if (listed(m_sender)) {
        BlackListed(verdict, "Black Listing From (S)", "Email ID(%d) (found in BlackListing (S))...");
    } else if (anyHeaderFromListed()) {
        BlackListed(verdict, "Black Listing From (H)", "Email ID(%d) (found in BlackListing (H))...");
    }
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckBlackListingIP(Verdict& verdict)
{
    if (!m_settings.useBlackListingIp || BlackListingIPTable().Match(m_clientIP) == 0) {
        return FilterStatus::kContinue;
    }
    BlackListed(verdict, "Black Listing IP", "Email ID(%d) (found in BlackListingIPs)...");
    verdict.upload = m_settings.useBlackListingIpUpload;
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::CheckBlackListingLanguage(Verdict& verdict)
{
    if (!m_settings.useBlackListingLanguage) {
        return FilterStatus::kContinue;
    }
    const std::string language = ToLower(m_email->GetLanguage());
    if (m_languageCache.Find(language) == 0) {
        return FilterStatus::kContinue;
    }
    SetReason(verdict, "Black Listing Language " + language);
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in BlackListingLanguage %s)...", GetEmailID(),
                     language.c_str());
    StatThread::Increment(StatId::kBlackListed);
    verdict.quarantinedBy = QuarantineCode(QuarantineReason::kBlackListed);
    verdict.spam = true;
    return FilterStatus::kContinue;
}

void MilterContext::BlackListed(Verdict& verdict, const std::string& reason, const char* logText)
{
    SetReason(verdict, reason);
    fwk::Logger::Log(fwk::kLogDebug, logText, GetEmailID());
    StatThread::Increment(StatId::kBlackListed);
    verdict.quarantinedBy = QuarantineCode(QuarantineReason::kBlackListed);
    verdict.spam = true;
}

MilterContext::FilterStatus MilterContext::Upload(Verdict& verdict)
{
    if (verdict.upload && verdict.spam && m_settings.useQpv) {
        fwk::Logger::Log(fwk::kLogDebug, "Start DoUpload (vantrel) Email ID(%d)", GetEmailID());
        DoUpload(m_email);
        fwk::Logger::Log(fwk::kLogDebug, "End DoUpload (vantrel) Email ID(%d)", GetEmailID());
    }
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::PassThrough(Verdict& verdict)
{
    if (!verdict.pass) {
        return FilterStatus::kContinue;
    }
    return Decide(verdict, MilterResult::kPassThrough, "Pass Through");
}

MilterContext::FilterStatus MilterContext::Refuse(Verdict& verdict)
{
    if (m_settings.passThroughMode) {
        return Decide(verdict, MilterResult::kPassThrough);
    }
    if (m_settings.bayesian) {
        verdict.learnAs = BayesianTable::kSpam;
    }
    return Decide(verdict, MilterResult::kDiscard);
}

MilterContext::FilterStatus MilterContext::ActAsHoneypot(Verdict& verdict)
{
    if (!m_settings.honeypot) {
        return FilterStatus::kContinue;
    }
    DoUpload(m_email);
    return Decide(verdict, MilterResult::kContinue, "Acting honeypot");
}

MilterContext::FilterStatus MilterContext::CheckGrayListing(Verdict& verdict)
{
    // Pass-through mode delivers whatever grey listing would say; SPF is
    // asked first, whether grey listing is on or not.
    if (m_settings.passThroughMode || (m_settings.spf && CheckSPF())) {
        return FilterStatus::kContinue;
    }
    if (!m_settings.grayListing || !IsPublicIP(m_clientIP)) {
        return FilterStatus::kContinue;
    }
    if (static_cast<long long>(m_email->GetRaw().size()) > m_settings.grayListingSize) {
        return Decide(verdict, MilterResult::kContinue, "Grey listing bypass, max size reached.");
    }
    const int id = GetEmailID();
    const bool mayBeFriend = m_settings.useGrayListingFriend && SenderMayBeFriend();
    // The attempt is taken back from "Processed". "Grey listed" keeps the
    // mail's first deferral: taking that back too would count the mail
    // below zero once it passes.
    const auto failed = [&](const char* reason) {
        SetReason(verdict, reason);
        StatThread::Decrement(StatId::kProcessed);
        return Decide(verdict, MilterResult::kTempFailAgain);
    };
    try {
        GrayListingFriendsTable friends;
        GrayListingTable grayList("");
        const bool isFriend = mayBeFriend && friends.Search(m_sender) != 0;
        const int rowId = grayList.Search(m_email);
        if (rowId == GrayListingTable::kSearchFailed) {
            return failed("Grey Listed failed");
        }
        if (isFriend || rowId != 0) {
            SetReason(verdict, isFriend ? "Grey Listed Friend" : "Grey Listed ok");
            if (rowId != 0) {
                fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in GrayListing)...", id);
                grayList.Remove(rowId);
                StatThread::Decrement(StatId::kGreyListed);
                StatThread::Increment(StatId::kEmailsOk);
            }
            if (!isFriend && mayBeFriend) {
                friends.New(m_sender);
            }
            return FilterStatus::kContinue;
        }
        switch (grayList.Add(m_email)) {
        case GrayListingTable::AddResult::kStored:
            StatThread::Increment(StatId::kGreyListed);
            return Decide(verdict, MilterResult::kTempFail, "Grey Listed");
        case GrayListingTable::AddResult::kAlreadyStored:
            fwk::Logger::Log(fwk::kLogDebug, "We already have this one - Email ID(%d)", id);
            return failed("Grey Listed again");
        case GrayListingTable::AddResult::kFailed:
            break;
        }
        return failed("Grey Listed failed");
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "%s", e.what());
        return failed("Grey Listed failed");
    }
}

MilterContext::FilterStatus MilterContext::CheckBayesian(Verdict& verdict)
{
    if (!m_settings.bayesian) {
        return FilterStatus::kContinue;
    }
    const int id = GetEmailID();
    if (!BayesianTable::CheckSpam(m_email)) {
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (not found in Bayesian)...", id);
        verdict.learnAs = BayesianTable::kGood;
        return FilterStatus::kContinue;
    }
    SetReason(verdict, "Bayesian");
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in Bayesian)...", id);
    StatThread::Increment(StatId::kBayesian);
    verdict.spam = true;
    verdict.quarantinedBy = QuarantineCode(QuarantineReason::kBayesian);
    return Decide(verdict, m_settings.passThroughMode ? MilterResult::kPassThrough : MilterResult::kDiscard);
}

MilterContext::FilterStatus MilterContext::KeepDelivered(Verdict& verdict)
{
    verdict.keepDelivered = m_settings.reportSpam;
    return FilterStatus::kContinue;
}

MilterContext::FilterStatus MilterContext::NotFound(Verdict& verdict)
{
    // The reason only: the description stays as no filter named it.
    if (verdict.reason.empty()) {
        verdict.reason = kNoReason;
    }
    return Decide(verdict, MilterResult::kContinue);
}

bool MilterContext::SenderMayBeFriend() const
{
    if (m_sender.empty()) {
        return false;  // the null sender: bounces make no friend
    }
    const std::string sender = ToLower(m_sender);
    const std::string recipients = m_email->GetTo();
    for (const std::string_view recipient : Mailbox::Bracketed(recipients)) {
        if (ToLower(Mailbox::ListForm(recipient)) == sender) {
            return false;
        }
    }
    return true;
}

void MilterContext::SetReason(Verdict& verdict, const std::string& reason) const
{
    const std::string client = IPToString(m_clientIP);
    verdict.reason = reason;
    verdict.description = StringFormat("%s: IP(%s)", reason.c_str(), client.c_str()).ToString();
    if (fwk::Logger::GetMinimumLevel() > fwk::kLogDebug) {
        return;  // spares the copies below on every mail
    }
    fwk::Logger::Log(fwk::kLogDebug, "%s Email ID(%d) [%s,%s,%s,%s,%s]", reason.c_str(), GetEmailID(), client.c_str(),
                     m_helo.c_str(), GetSmtpFrom().c_str(), GetHeaderFrom().c_str(), GetRecipients().c_str());
}

void MilterContext::DoUpload(const Pointer<Email>& mail)
{
    // Nothing is queued while there is no cloud service to take it.
    if (!m_settings.doUpload || !mail || !m_settings.cloudService) {
        return;
    }
    if (!FilterManagerThread::HasRoom()) {
        fwk::Logger::Log(fwk::kLogWarning, "UploadManagerThread max queue size reached");
        return;
    }
    mail->SetCheckUpload(false, true);
    mail->SetKnownSpam(false);
    StatThread::Increment(StatId::kReported);
    FilterQueue.Push(mail);
    fwk::Logger::Log(fwk::kLogDebug, "Successfully added Email ID(%d) to FilterManagerThread Queue for upload...",
                     mail->GetEmailId());
}
