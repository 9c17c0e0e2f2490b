#include "engine/MilterContext.h"

#include "database/BayesianTable.h"
#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/ConfigureTable.h"
#include "database/DeliveredTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "database/SQLiteException.h"
#include "database/WhiteListingIPTable.h"
#include "database/WhiteListingTable.h"
#include "engine/AutoReport.h"
#include "engine/FilterManagerThread.h"
#include "engine/FilterQueue.h"
#include "engine/NativeQPVFilter.h"
#include "engine/SPFCheck.h"
#include "engine/StatThread.h"
#include "framework/Config.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/net/IPAddress.h"
#include "framework/net/SMTPSocket.h"
#include "mail/AnonymizerEmptyException.h"
#include "mail/EmailException.h"

#include <arpa/inet.h>

namespace {

constexpr const char* kAddressTrim = "<> \n\r\t";
constexpr const char* kNoReason = "Not Found in filters";
// The row id of a store the verdict did not make.
constexpr const char* kNoId = "0";
constexpr int kQuarantinedByBlackList = 3;
constexpr int kQuarantinedByCustomFilter = 6;
constexpr int kReportTimeoutMs = 15000;
// The public block list whose hits are also reported to the cloud service:
// none is configured, so a block-list hit uploads nothing.
constexpr const char* kUploadRblZone = "";

bool IsOn(const char* name, int defaultValue)
{
    return Config::GetInt(name, defaultValue) == 1;
}

bool IsOnInDatabase(const char* name, int defaultValue)
{
    return ConfigureTable::GetInt(name, defaultValue) == 1;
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

// Without a configured service host no mail is queued for the cloud and no
// session waits for it; the verdict caches still answer.
bool CloudServiceAvailable()
{
    return !Config::GetString("qpv_url", "").empty();
}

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
    SetReasonText("");
    if (Config::GetVersion() != m_configVersion) {
        ReadRegistrySettings();
        ReadLists();
        m_configVersion = Config::GetVersion();
    }
    m_settings.passThroughMode = IsOnInDatabase("Action", 0);
    m_settings.grayListing = IsOnInDatabase("gray_listing", 1);
    m_settings.spf = IsOnInDatabase("use_spf", 1);
    m_settings.reportSpam = IsOnInDatabase("use_report_spam", 0);
    m_settings.bayesian = IsOnInDatabase("use_bayesian", 0);
    m_quarantine = true;
}

void MilterContext::ReadRegistrySettings()
{
    FilterSettings& s = m_settings;
    s.doUpload = IsOn("qpv_do_upload", 1);
    s.discardEmptyEmails = IsOn("discard_empty_emails", 1);
    s.milterTimeoutSeconds = Config::GetInt("milter_timeout", 50);
    s.useIsRoutable = IsOn("use_is_routable", 1);
    s.useWhiteListing = IsOn("use_white_listing", 1);
    s.useBlackListing = IsOn("use_black_listing", 1);
    s.useFilterBlackListing = IsOn("use_filter_black_listing", 1);
    s.useFilterBlackListingUpload = IsOn("use_filter_black_listing_upload", 0);
    s.useQpv = IsOn("use_qpv", 1);
    s.useVlIp = IsOn("use_vl_ip", 1);
    s.useRblToVl = IsOn("use_rbl_to_vl", 1);
    s.useBlackListingIp = IsOn("use_black_listing_ip", 1);
    s.useBlackListingIpUpload = IsOn("use_black_listing_ip_upload", 0);
    s.useGrayListingFriend = IsOn("use_gray_listing_friend", 1);
    s.useSpamPassThrough = IsOn("use_spam_pass_through", 0);
    s.useBlackListingLanguage = IsOn("use_black_listing_language", 0);
    s.useWildcards = IsOn("use_wildcards", 1);
    s.useBypass = IsOn("use_bypass", 1);
    s.honeypot = IsOn("honeypot", 0);
    s.addDuplicates = IsOn("add_duplicates", 1);
    s.grayListingSize = Config::GetInt("gray_listing_size", 1048576);
}

void MilterContext::ReadLists()
{
    m_whiteListingIps.Parse(Config::GetString("white_listing_ips", ""), ';', DelimiterLine::kFieldTrim);
    m_spamPassThrough.Parse(Config::GetString("spam_pass_through", ""), ';', DelimiterLine::kFieldTrim);
    m_blackListingLanguage.Parse(Config::GetString("black_listing_language", ""), ';', DelimiterLine::kFieldTrim);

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

MilterResult MilterContext::ProcessEmail(bool& spam)
{
    const int id = GetEmailID();
    try {
        updateEnvironment();
        m_bayesianId = std::string(kNoId);
        m_deliveredId = std::string(kNoId);
        m_quarantineFailed = false;
        fwk::Logger::Log(fwk::kLogDebug, "Start Processing Email ID(%d)...", id);
        if (!m_email) {
            return MilterResult::kContinue;
        }
        m_email->SetSourceIp(m_clientIP);
        const MilterResult result = ProcessEmailEx(spam);
        fwk::Logger::Log(fwk::kLogDebug, "End Processing Email ID(%d)  %s...", id, ResultName(result));
        if (result == MilterResult::kContinue) {
            StatThread::Increment(StatId::kEmailsOk);
        }
        return result == MilterResult::kPassThrough ? MilterResult::kContinue : result;
    } catch (const AnonymizerEmptyException& e) {
        StatThread::Increment(StatId::kEmptyEmailBody);
        fwk::Logger::LogSync(fwk::kLogWarning,
                             "MilterContext::ProcessEmail - Email ID(%d) AnonymizerEmptyException - %s", id, e.what());
        return m_settings.discardEmptyEmails ? MilterResult::kDiscard : MilterResult::kContinue;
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
    return MilterResult::kContinue;
}

MilterResult MilterContext::ProcessEmailEx(bool& spam)
{
    try {
        return RunChain(spam);
    } catch (const AnonymizerEmptyException& e) {
        fwk::Logger::LogSync(fwk::kLogDebug,
                             "MilterContext::ProcessEmailEx - Email ID(%d) - AnonymizerEmptyException - %s",
                             GetEmailID(), e.what());
        StatThread::Increment(StatId::kEmptyEmailBody);
        return m_settings.discardEmptyEmails ? MilterResult::kDiscard : MilterResult::kPassThrough;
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
    return MilterResult::kPassThrough;
}

MilterResult MilterContext::RunChain(bool& spam)
{
    StatThread::Increment(StatId::kProcessed);
    if (m_trusted) {
        return Pass("Trusted IP");
    }
    if (m_authenticated) {
        return Pass("Authenticated by MTA");
    }
    if (m_settings.useIsRoutable && !IsPublicIP(m_clientIP)) {
        return Pass("Local IP");
    }
    Construct();
    if (const auto result = CheckWhiteListing()) {
        return *result;
    }
    ChainFlags flags;
    CheckBypass(flags);
    CheckSpamPassThrough(flags);
    if (CheckReportedSender()) {
        return MilterResult::kContinue;
    }
    if (const auto result = CheckCustomWhiteFilter()) {
        return *result;
    }
    CheckCloud(spam);
    if (!spam) {
        CheckCloudIP(flags);
    }
    if (!spam) {
        CheckRBL(spam, flags);
    }
    if (!spam) {
        CheckCustomBlackFilter(spam, flags);
    }
    if (!spam) {
        CheckBlackListing(spam);
    }
    if (!spam) {
        CheckBlackListingIP(spam, flags);
    }
    if (!spam) {
        CheckBlackListingLanguage(spam);
    }
    if (flags.upload && spam && m_settings.useQpv) {
        fwk::Logger::Log(fwk::kLogDebug, "Start DoUpload (vantrel) Email ID(%d)", GetEmailID());
        DoUpload(m_email);
        fwk::Logger::Log(fwk::kLogDebug, "End DoUpload (vantrel) Email ID(%d)", GetEmailID());
    }
    if (flags.pass) {
        SetReason("Pass Through");
        return MilterResult::kPassThrough;
    }
    if (spam) {
        return Refuse(spam);
    }
    if (m_settings.honeypot) {
        DoUpload(m_email);
        return Pass("Acting honeypot");
    }
    // The maker's no-reply address, whose bounces pass unjudged, is not
    // configured: the step never applies.
    if (!m_settings.passThroughMode) {
        const bool spfPassed = m_settings.spf && CheckSPF();
        if (!spfPassed) {
            if (const auto result = CheckGrayListing()) {
                return *result;
            }
        }
    }
    if (m_settings.bayesian) {
        if (const auto result = CheckBayesian(spam)) {
            return *result;
        }
    }
    if (m_settings.reportSpam) {
        // The copy names its corpus row: its report link may change no other.
        m_deliveredId = DeliveredTable().Add(m_email, m_bayesianId);
    }
    if (m_reasonText.empty()) {
        SetReasonText(kNoReason);
    }
    return MilterResult::kContinue;
}

MilterResult MilterContext::Pass(const char* reason)
{
    SetReason(reason);
    return MilterResult::kContinue;
}

void MilterContext::Construct()
{
    const int id = GetEmailID();
    fwk::Logger::LogSync(fwk::kLogDebug, "MilterContext::ProcessEmail - Start Construct Email ID(%d), mail from:%s", id,
                         m_email->GetMailFrom().c_str());
    m_email->Create(true, false);
    fwk::Logger::LogSync(fwk::kLogDebug, "MilterContext::ProcessEmail - End Construct Email ID(%d)", id);
    m_sender = TrimAddress(m_email->GetMailFrom());
    m_headerFrom = TrimAddress(m_email->GetHeaderFrom());
    m_recipients = TrimAddress(m_email->GetTo());
}

std::optional<MilterResult> MilterContext::CheckWhiteListing()
{
    if (!m_settings.useWhiteListing) {
        return std::nullopt;
    }
    if (m_whiteIpCache.Find(m_clientIP) != 0 || WhiteListingIPTable().Match(m_clientIP) != 0) {
        return Pass("White Listing IP");
    }
    WhiteListingTable whiteList;
    const int id = GetEmailID();
    if (m_settings.useWildcards) {
        fwk::Logger::Log(fwk::kLogDebug, "MilterContext::ProcessEmail - Email ID(%d), searchWildCard smtp from:%s", id,
                         m_sender.c_str());
        if (whiteList.SearchWildcard(m_sender) != 0) {
            return Pass("White Listing (S)");
        }
        fwk::Logger::Log(fwk::kLogDebug, "MilterContext::ProcessEmail - Email ID(%d), searchWildCard header from:%s",
                         id, m_headerFrom.c_str());
        if (whiteList.SearchWildcard(m_headerFrom) != 0) {
            return Pass("White Listing (H)");
        }
        return std::nullopt;
    }
    if (whiteList.Search(m_sender) != 0) {
        return Pass("White Listing (S)");
    }
    if (whiteList.Search(m_headerFrom) != 0) {
        return Pass("White Listing (H)");
    }
    return std::nullopt;
}

void MilterContext::CheckBypass(ChainFlags& flags)
{
    if (!m_settings.useBypass || m_email->HasMultipleRecipients()) {
        return;
    }
    BypassTable bypass;
    const int id = m_settings.useWildcards ? bypass.SearchWildcard(m_recipients) : bypass.Search(m_recipients);
    if (id != 0) {
        flags.pass = true;
    }
}

void MilterContext::CheckSpamPassThrough(ChainFlags& flags)
{
    if (!m_settings.useSpamPassThrough) {
        return;
    }
    const std::string recipients = m_email->GetTo();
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
            flags.pass = true;
        }
    }
}

bool MilterContext::CheckReportedSender()
{
    if (ConfigureTable::GetInt("use_auto_report", 1) != 1 || !AutoReport::IsReportedSender(m_sender)) {
        return false;
    }
    SetReason("Corrupted");
    ForwardReportedMail();
    return true;
}

void MilterContext::ForwardReportedMail()
{
    if (!AutoReport::IsReportConfigured()) {
        return;  // no report endpoint: nothing leaves the site
    }
    try {
        SMTPSocket socket(0, kReportTimeoutMs);
        socket.Connect(AutoReport::GetReportServer(), AutoReport::GetReportPort(), AutoReport::kHeloName, true);
        socket.SendMail(Config::GetString("auto_report_from_email", ""), Config::GetString("auto_report_to_email", ""),
                        m_email->GetRaw());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "MilterContext::ProcessEmail - Email ID(%d) forwarding failed - %s",
                         GetEmailID(), e.what());
    }
}

std::optional<MilterResult> MilterContext::CheckCustomWhiteFilter()
{
    if (!m_settings.useFilterBlackListing) {
        return std::nullopt;
    }
    std::string name;
    if (FilterWhiteListingTable().Search(m_email, name) == 0) {
        return std::nullopt;
    }
    SetReason("Custom Filter White::" + name);
    return MilterResult::kContinue;
}

void MilterContext::CheckCloud(bool& spam)
{
    const int id = GetEmailID();
    // The cache knows what the service called spam, even with the check off.
    if (NativeQPVFilter::FindInCache(m_email)) {
        StatThread::Increment(StatId::kVantrel);
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) known spam (found in VL cache)...", id);
        m_email->SetKnownSpam(true);
        spam = true;
        if (m_settings.useQpv) {
            m_quarantine = m_settings.addDuplicates;
        }
        SetReason("Vantrel cache");
        return;
    }
    if (!m_settings.useQpv || !CloudServiceAvailable()) {
        return;
    }
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) Not in qpv cache...", id);
    if (!FilterManagerThread::HasRoom()) {
        fwk::Logger::Log(fwk::kLogWarning, "Email ID(%d) not added to QPV queue max reached...", id);
        return;
    }
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) qpv ok...", id);
    FilterQueue.Push(m_email);
    fwk::Logger::Log(fwk::kLogDebug, "Successfully added Email ID(%d) to FilterManagerThread Queue for checking...",
                     id);
    m_email->WaitForCheck(m_settings.milterTimeoutSeconds * kMillisecondsPerSecond);
    if (m_email->IsKnownSpam()) {
        StatThread::Increment(StatId::kVantrel);
        spam = true;
        SetReason("Vantrel");
    }
}

void MilterContext::CheckCloudIP(ChainFlags& flags)
{
    if (m_settings.useVlIp && NativeQPVFilter::FindIPInCache(m_email)) {
        flags.upload = true;
    }
}

void MilterContext::CheckRBL(bool& spam, ChainFlags& flags)
{
    const fwk::LogInstance scope("RBL Check", fwk::kLogDebug);
    const bool cacheHit = RBLFilter::FindInCache(m_email);
    std::string listName;
    if (!cacheHit) {
        m_rblFilter.Filter(listName, m_email);
    }
    if (!m_email->IsKnownSpam()) {
        return;
    }
    if (!listName.empty() && listName == kUploadRblZone) {
        flags.upload = true;
    }
    spam = true;
    const int id = GetEmailID();
    if (cacheHit) {
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in VL RBL(Cache))...", id);
        StatThread::Increment(StatId::kVantrel);
        SetReason("Vantrel RBL cache");
    } else {
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in RBL)...", id);
        StatThread::Increment(StatId::kRbl);
        SetReason("RBL(" + listName + ")");
    }
    if (m_settings.useRblToVl) {
        NativeQPVFilter::AddToCache(m_email);
    }
}

bool MilterContext::CheckSPF()
{
    const int id = GetEmailID();
    const bool mayBeFriend = m_settings.useGrayListingFriend && SenderIsNotRecipient();
    if (mayBeFriend && GrayListingFriendsTable().Search(m_sender) != 0) {
        fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (SPF Pass) in cache...", id);
        return true;
    }
    const SPFCheck check(IPToString(m_clientIP), m_email->GetMailFrom(), m_helo, 0, "");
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

void MilterContext::CheckCustomBlackFilter(bool& spam, ChainFlags& flags)
{
    if (!m_settings.useFilterBlackListing) {
        return;
    }
    std::string name;
    if (FilterBlackListingTable().Search(m_email, name) == 0) {
        return;
    }
    SetReason("Custom Filter Black::" + name);
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in Custom Filter Black)...", GetEmailID());
    StatThread::Increment(StatId::kCustomFilter);
    m_email->SetQuarantinedBy(kQuarantinedByCustomFilter);
    spam = true;
    flags.upload = m_settings.useFilterBlackListingUpload;
}

void MilterContext::CheckBlackListing(bool& spam)
{
    if (!m_settings.useBlackListing) {
        return;
    }
    BlackListingTable blackList;
    const auto listed = [&](const std::string& address) {
        return (m_settings.useWildcards ? blackList.SearchWildcard(address) : blackList.Search(address)) != 0;
    };
    if (listed(m_sender)) {
        BlackListed(spam, "Black Listing From (S)", "Email ID(%d) (found in BlackListing (S))...");
    } else if (listed(m_headerFrom)) {
        BlackListed(spam, "Black Listing From (H)", "Email ID(%d) (found in BlackListing (H))...");
    }
}

void MilterContext::CheckBlackListingIP(bool& spam, ChainFlags& flags)
{
    if (!m_settings.useBlackListingIp || BlackListingIPTable().Match(m_clientIP) == 0) {
        return;
    }
    BlackListed(spam, "Black Listing IP", "Email ID(%d) (found in BlackListingIPs)...");
    flags.upload = m_settings.useBlackListingIpUpload;
}

void MilterContext::CheckBlackListingLanguage(bool& spam)
{
    if (!m_settings.useBlackListingLanguage) {
        return;
    }
    const std::string language = ToLower(m_email->GetLanguage());
    if (m_languageCache.Find(language) == 0) {
        return;
    }
    SetReason("Black Listing Language " + language);
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in BlackListingLanguage %s)...", GetEmailID(),
                     language.c_str());
    StatThread::Increment(StatId::kBlackListed);
    m_email->SetQuarantinedBy(kQuarantinedByBlackList);
    spam = true;
}

void MilterContext::BlackListed(bool& spam, const std::string& reason, const char* logText)
{
    SetReason(reason);
    fwk::Logger::Log(fwk::kLogDebug, logText, GetEmailID());
    StatThread::Increment(StatId::kBlackListed);
    m_email->SetQuarantinedBy(kQuarantinedByBlackList);
    spam = true;
}

MilterResult MilterContext::Refuse(bool& spam)
{
    if (m_settings.passThroughMode) {
        return MilterResult::kPassThrough;
    }
    if (m_settings.bayesian && !BayesianTable::IsFull()) {
        m_bayesianId = BayesianTable().Add(m_email, BayesianTable::kSpam);
    }
    if (m_quarantine) {
        Quarantine();
    }
    return MilterResult::kDiscard;
}

void MilterContext::Quarantine()
{
    const int id = GetEmailID();
    fwk::Logger::Log(fwk::kLogDebug, "Start QuarantinedTable.add Email ID(%d)", id);
    m_quarantineFailed = !QuarantinedTable("").Add(m_email);
    fwk::Logger::Log(fwk::kLogDebug, "End QuarantinedTable.add Email ID(%d)", id);
}

std::optional<MilterResult> MilterContext::CheckGrayListing()
{
    if (!m_settings.grayListing || !IsPublicIP(m_clientIP)) {
        return std::nullopt;
    }
    if (static_cast<long long>(m_email->GetRaw().size()) > m_settings.grayListingSize) {
        SetReason("Grey listing bypass, max size reached.");
        return MilterResult::kContinue;
    }
    const int id = GetEmailID();
    const bool mayBeFriend = m_settings.useGrayListingFriend && SenderIsNotRecipient();
    // The attempt is taken back from "Processed". "Grey listed" keeps the
    // mail's first deferral: taking that back too would count the mail
    // below zero once it passes.
    const auto failed = [&](const char* reason) {
        SetReason(reason);
        StatThread::Decrement(StatId::kProcessed);
        return MilterResult::kTempFailAgain;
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
            SetReason(isFriend ? "Grey Listed Friend" : "Grey Listed ok");
            if (rowId != 0) {
                fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in GrayListing)...", id);
                grayList.Remove(rowId);
                StatThread::Decrement(StatId::kGreyListed);
                StatThread::Increment(StatId::kEmailsOk);
            }
            if (!isFriend && mayBeFriend) {
                friends.New(m_sender);
            }
            return std::nullopt;
        }
        switch (grayList.Add(m_email)) {
        case GrayListingTable::AddResult::kStored:
            StatThread::Increment(StatId::kGreyListed);
            SetReason("Grey Listed");
            return MilterResult::kTempFail;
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

std::optional<MilterResult> MilterContext::CheckBayesian(bool& spam)
{
    const int id = GetEmailID();
    {
        BayesianTable corpus;
        if (!corpus.CheckSpam(m_email)) {
            fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (not found in Bayesian)...", id);
            if (!BayesianTable::IsFull()) {
                m_bayesianId = corpus.Add(m_email, BayesianTable::kGood);
                fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (added to Bayesian corpus)...", id);
            }
            return std::nullopt;
        }
    }
    SetReason("Bayesian");
    fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (found in Bayesian)...", id);
    StatThread::Increment(StatId::kBayesian);
    spam = true;
    if (m_settings.passThroughMode) {
        return MilterResult::kPassThrough;
    }
    Quarantine();
    return MilterResult::kDiscard;
}

bool MilterContext::SenderIsNotRecipient() const
{
    return m_email->GetTo().find(m_sender) == std::string::npos;
}

void MilterContext::SetReason(const std::string& reason)
{
    SetReasonText(reason);
    const std::string client = IPToString(m_clientIP);
    if (m_email) {
        m_email->SetReason(StringFormat("%s: IP(%s)", reason.c_str(), client.c_str()).ToString());
    }
    if (fwk::Logger::GetMinimumLevel() > fwk::kLogDebug) {
        return;  // spares the copies below on every mail
    }
    fwk::Logger::Log(fwk::kLogDebug, "%s Email ID(%d) [%s,%s,%s,%s,%s]", reason.c_str(), GetEmailID(), client.c_str(),
                     m_helo.c_str(), GetSmtpFrom().c_str(), GetHeaderFrom().c_str(), GetRecipients().c_str());
}

void MilterContext::DoUpload(const Pointer<Email>& mail)
{
    // Nothing is queued while there is no cloud service to take it.
    if (!m_settings.doUpload || !mail || !CloudServiceAvailable()) {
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
