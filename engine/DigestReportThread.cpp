#include "engine/DigestReportThread.h"

#include "database/ConfigureTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantineRecipients.h"
#include "database/QuarantinedTable.h"
#include "database/SQLiteException.h"
#include "database/UserTable.h"
#include "database/ZarnDatabase.h"
#include "framework/Base64.h"
#include "framework/Clock.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/Regex.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/WebRoot.h"
#include "framework/net/SMTPSocket.h"
#include "framework/net/SMTPSocketException.h"
#include "mail/MultipartEntity.h"
#include "mail/OriginHeaders.h"
#include "mail/TextEntity.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

constexpr const char* kSubject = "Brevanta Enterprise Server Digest Report for Alias([$UserAlias])";
constexpr const char* kPlainText = "digest report online click here\r\n[$HTTPLink]";
constexpr const char* kCharset = "\"utf-8\"";
constexpr const char* kCounterTag = "[$EmailCounter]";
constexpr const char* kQuarantinedPage = "Quarantined.srv";
constexpr const char* kRescueGreyPage = "RescueGreyListing.srv";
constexpr const char* kRescueQuarantinePage = "RescueQuarantine.srv";
constexpr const char* kLinkFormat = "http://%s:%s/%s";
constexpr const char* kHeloName = "localhost";
constexpr int kSendTimeoutMs = 30000;
constexpr const char* kAliasTrim = " \t\r\n";
constexpr const char* kReasonTrim = " ,\t\r\n";
constexpr const char* kAddressTrim = " <>\t";
constexpr size_t kTimeTextSize = 32;

bool IsOne(const std::string& value)
{
    return value == "1";
}

std::string UtcNow()
{
    const std::time_t now = fwk::Clock::Get().WallSeconds();
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[kTimeTextSize] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Fills the first "[$name]" of each pair as it stood in the template: text
// put in by one tag (a mail's subject, say) is never searched for the next.
std::string FillTags(const std::string& text, const std::vector<std::pair<std::string, std::string>>& tags)
{
    std::vector<std::pair<size_t, size_t>> places;  // position, tag index
    for (size_t index = 0; index < tags.size(); ++index) {
        const size_t position = text.find("[$" + tags[index].first + "]");
        if (position != std::string::npos) {
            places.emplace_back(position, index);
        }
    }
    std::sort(places.begin(), places.end());
    std::string out;
    size_t copied = 0;
    for (const auto& [position, index] : places) {
        out.append(text, copied, position - copied);
        out += tags[index].second;
        copied = position + tags[index].first.size() + 3;
    }
    out.append(text, copied);
    return out;
}

// Rows store each recipient as "<address>": searching for the bracketed
// alias keeps mail to an address that merely holds it (malice@ for alice@)
// out of the alias's digest.
std::string StoredRecipient(const std::string& alias)
{
    return "<" + alias + ">";
}

}  // namespace

DigestReportThread::DigestReportThread()
{
    updateEnvironment();
}

DigestReportThread::~DigestReportThread()
{
    Destroy();
}

void DigestReportThread::Destroy()
{
    m_wake.Stop();
    ThreadedObject::Destroy();
}

void DigestReportThread::updateEnvironment()
{
    const int registryVersion = Config::GetVersion();
    if (registryVersion != m_registryVersion) {
        m_mimeReport = Config::Flag(setting::kUseDigestMimeReport);
        m_registryVersion = registryVersion;
    }
    m_enabled = ConfigureTable::Flag(setting::kDigestReport);
    m_reportHours = ConfigureTable::Int(setting::kDigestReportTime);
    m_includeGrey = ConfigureTable::Flag(setting::kDigestReportGrey);
    // One line, so the sender cannot add header lines; without an address
    // in it the digest still has a sender and a From: line.
    m_sender = WithoutLineBreaks(ConfigureTable::Text(setting::kDigestReportFrom));
    if (FindEmailAddress(m_sender).empty()) {
        m_sender = kDefaultSender;
    }

    std::string reasons = IsOne(ConfigureTable::Text(setting::kDigestReportVantrel)) ? "1," : "";
    reasons += IsOne(ConfigureTable::Text(setting::kDigestReportRbl)) ? "2," : "";
    reasons += IsOne(ConfigureTable::Text(setting::kDigestReportBlack)) ? "3," : "";
    reasons += IsOne(ConfigureTable::Text(setting::kDigestReportCustom)) ? "6," : "";
    reasons += IsOne(ConfigureTable::Text(setting::kDigestReportBayesian)) ? "8" : "";
    m_reasons = Trim(reasons, kReasonTrim).ToString();
}

int DigestReportThread::ObjectThreadMethod()
{
    while (m_running && !m_wake.IsStopped()) {
        try {
            Pass();
        } catch (const StdException& e) {
            fwk::Logger::Log(fwk::kLogError, "DigestReportThread::ObjectThreadMethod - StdException - %s", e.what());
        } catch (const std::exception& e) {
            fwk::Logger::Log(fwk::kLogError, "DigestReportThread::ObjectThreadMethod - exception - %s", e.what());
        } catch (...) {
            fwk::Logger::Log(fwk::kLogError, "Unknown error in DigestReportThread::ObjectThreadMethod");
        }
        // Also after a failure: a lasting fault is tried again next period,
        // not in a tight loop.
        m_wake.Wait(kPeriodMs);
    }
    return 0;
}

void DigestReportThread::Pass()
{
    updateEnvironment();
    SendPending();
    if (!m_enabled) {
        return;
    }
    if (!IndexNewRecipients()) {
        return;
    }
    // A run a stop ended goes on first, each user with the time it covered.
    if (!CreateReport()) {
        return;
    }
    m_lastReport = ConfigureTable::Text(setting::kLastReportDatetime);
    const std::string currentTime = IsReportDue();
    fwk::Logger::Log(fwk::kLogDebug, "DigestReportThread::Pass - lastReportDatetime(%s), currentTime(%s)",
                     m_lastReport.c_str(), currentTime.c_str());
    if (currentTime.empty()) {
        return;
    }
    fwk::Logger::Log(fwk::kLogDebug, "DigestReportThread::Pass - start report");
    UserTable users;
    users.PopulateDigestQueue(m_lastReport);
    // Unrecorded, the same digest would go out again every period; the
    // queue goes with it, or the next pass would carry it on and then fill
    // it again.
    if (!ConfigureTable().Update(setting::kLastReportDatetime, currentTime)) {
        users.DigestQueueClear();
        return;
    }
    if (!CreateReport()) {
        fwk::Logger::Log(fwk::kLogDebug, "DigestReportThread::Pass - report stopped, the rest waits in the queue");
        return;
    }
    fwk::Logger::Log(fwk::kLogDebug, "DigestReportThread::Pass - end report");
}

bool DigestReportThread::IsStopping() const
{
    return m_wake.IsStopped() || !m_running;
}

bool DigestReportThread::IndexNewRecipients()
{
    try {
        return QuarantineRecipients::CatchUp([this] { return IsStopping(); });
    } catch (const SQLiteException& e) {
        // The rows indexed already still make their digests.
        fwk::Logger::Log(fwk::kLogError, "DigestReportThread::IndexNewRecipients - failed - %s", e.what());
    }
    return !IsStopping();
}

std::string DigestReportThread::IsReportDue()
{
    // The stored time is the database's UTC time, so a missing one starts
    // with UTC too.
    if (m_lastReport.empty()) {
        return UtcNow();
    }
    return ConfigureTable().CheckLastReport(m_lastReport, m_reportHours);
}

bool DigestReportThread::CreateReport()
{
    UserTable users;
    int lastQueueId = -1;
    while (const Pointer<UserItem> entry = users.DigestQueueFirst()) {
        if (IsStopping()) {
            return false;
        }
        // A queue entry that cannot be deleted would come back forever; the
        // next pass tries again.
        if (entry->GetQueueId() == lastQueueId) {
            fwk::Logger::Log(fwk::kLogError, "DigestReportThread::CreateReport - queue entry %d not removed",
                             lastQueueId);
            return false;
        }
        lastQueueId = entry->GetQueueId();
        if (!ReportUser(users, *entry)) {
            return false;
        }
        users.DigestQueueDelete(entry->GetQueueId());
    }
    return true;
}

bool DigestReportThread::ReportUser(UserTable& users, const UserItem& entry)
{
    // An entry made before entries kept their time covers the time since
    // the stored one.
    m_lastReport = entry.GetReportSince();
    if (m_lastReport.empty()) {
        m_lastReport = ConfigureTable::Text(setting::kLastReportDatetime);
    }
    const std::string email = entry.GetEmail();
    fwk::Logger::Log(fwk::kLogDebug, "Creating report for email(%s)", email.c_str());
    int index = 0;
    for (const std::string& line : SplitLines(entry.GetAlias())) {
        const std::string alias = Trim(line, kAliasTrim).ToString();
        if (alias.empty()) {
            continue;
        }
        // Aliases sent before a stop are not sent again.
        if (index++ < entry.GetAliasesSent()) {
            continue;
        }
        if (IsStopping()) {
            return false;
        }
        ReportAlias(alias, email);
        users.DigestQueueAliasesSent(entry.GetQueueId(), index);
    }
    return true;
}

void DigestReportThread::ReportAlias(const std::string& alias, const std::string& email)
{
    const std::string grey = GreyListingResults(alias);
    const std::string quarantine = QuarantineResults(alias);
    std::string body = FillTags(LoadTemplate(kDigestTemplate), {{"UserAlias", ZarnDatabase::EscapeHtml(alias)},
                                                                {"GreyListingResults", grey},
                                                                {"QuarantineResults", quarantine}});
    int counter = 1;
    body = ReplaceWithCounter(body, kCounterTag, counter);
    if (grey.empty() && quarantine.empty()) {
        return;
    }
    fwk::Logger::Log(fwk::kLogDebug, "Creating report for userAlias(%s)", alias.c_str());
    // The default has no dot after its "@", which the address search wants.
    const std::string found = FindEmailAddress(m_sender);
    const std::string sender = found.empty() ? kDefaultSender : found;
    const std::string recipient = Trim(email, kAddressTrim).ToString();
    // A mail without From:, Date: or Message-ID: is refused, marked or sorted
    // wrongly by many MTAs and mail clients.
    const std::string data = m_mimeReport ? ComposeMail(alias, recipient, body)
                                          : OriginHeaders::Lines(m_sender, recipient) + "\r\n" + body;
    if (!SendEmailReport(sender, recipient, data)) {
        m_pending.push_back({sender, recipient, data, 1});
    }
}

std::string DigestReportThread::ComposeMail(const std::string& alias, const std::string& recipient,
                                            const std::string& body)
{
    MultipartEntity mail("alternative");
    OriginHeaders::Apply(mail, m_sender, recipient);
    mail.SetHeader("Subject", FillTags(kSubject, {{"UserAlias", alias}}));

    TextEntity plain(Base64::Encode(UpdateHttpLink(kPlainText, kQuarantinedPage)), "plain", kCharset);
    plain.SetHeader("Content-Transfer-Encoding", "base64");
    TextEntity html(Base64::Encode(body), "html", kCharset);
    html.SetHeader("Content-Transfer-Encoding", "base64");
    mail.AddPart(std::move(plain));
    mail.AddPart(std::move(html));
    return mail.ToString();
}

std::string DigestReportThread::GreyListingResults(const std::string& alias)
{
    if (!m_includeGrey) {
        return "";
    }
    const std::string rows = UpdateHttpLink(LoadTemplate(kRowTemplate), kRescueGreyPage);
    return GrayListingTable(rows).DigestSearch(m_lastReport, StoredRecipient(alias));
}

std::string DigestReportThread::QuarantineResults(const std::string& alias)
{
    if (m_reasons.empty()) {
        return "";
    }
    const std::string rows = UpdateHttpLink(LoadTemplate(kRowTemplate), kRescueQuarantinePage);
    return QuarantinedTable(rows).DigestSearch(m_lastReport, alias, m_reasons);
}

std::string DigestReportThread::UpdateHttpLink(const std::string& text, const std::string& page)
{
    std::string host = Config::Text(setting::kExternalWebHostname);
    if (host.empty()) {
        host = ConfigureTable::Text(setting::kWebHostname);
    }
    const std::string port = ConfigureTable::Text(setting::kWebPort);
    if (host.empty() || host == "localhost") {
        fwk::Logger::Log(fwk::kLogWarning,
                         "DigestReportThread::UpdateHttpLink - Unable to add link, web_hostname or "
                         "external_web_hostname must be set with a valid ip address.");
        return text;
    }
    const std::string link = StringFormat(kLinkFormat, host.c_str(), port.c_str(), page.c_str()).ToString();
    return FillTags(text, {{"HTTPLink", link}});
}

std::string DigestReportThread::DocumentRoot()
{
    return WebRoot::Folder(Config::Text(setting::kRootDocument));
}

std::string DigestReportThread::LoadTemplate(const std::string& name)
{
    std::ifstream file(DocumentRoot() + name, std::ios::binary);
    if (!file) {
        return "";
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool DigestReportThread::SendEmailReport(const std::string& sender, const std::string& recipient,
                                         const std::string& data)
{
    try {
        SMTPSocket socket(0, kSendTimeoutMs);
        // Without a row, the empty host the pages show: no guess at a relay.
        socket.Connect(ConfigureTable::Shown(setting::kMtaHostname), ConfigureTable::Text(setting::kMtaPort), kHeloName,
                       true);
        return socket.SendMail("<" + sender + ">", "<" + recipient + ">", data);
    } catch (const SMTPSocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "DigestReportThread::SendEmailReport - SMTPSocketException - %s", e.what());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "DigestReportThread::SendEmailReport - StdException - (SMTP) %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "DigestReportThread::SendEmailReport - (SMTP) unknown error ");
    }
    return false;
}

void DigestReportThread::SendPending()
{
    std::vector<PendingDigest> waiting;
    waiting.swap(m_pending);
    for (PendingDigest& digest : waiting) {
        if (SendEmailReport(digest.sender, digest.recipient, digest.data)) {
            continue;
        }
        if (++digest.attempts >= kMaxSendAttempts) {
            fwk::Logger::Log(fwk::kLogError, "DigestReportThread::SendPending - digest for %s dropped after %d attempts",
                             digest.recipient.c_str(), digest.attempts);
            continue;
        }
        m_pending.push_back(std::move(digest));
    }
}
