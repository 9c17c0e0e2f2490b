#include "engine/SPFCheck.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/net/DNSSocket.h"
#include "framework/net/IPAddress.h"

#include <algorithm>
#include <vector>

namespace {

// A sender in angle brackets yields its bare domain.
constexpr const char* kSenderTrim = " @>\t\r\n";
constexpr const char* kAddressTrim = " <>\t\r\n";
constexpr const char* kNullSenderLocalPart = "postmaster";
constexpr size_t kIP4NameLength = 4;       // "ip4:"
constexpr size_t kIncludeNameLength = 8;   // "include:"
constexpr size_t kExistsNameLength = 7;    // "exists:"
constexpr size_t kRedirectNameLength = 9;  // "redirect="
constexpr const char* kOutOfTime = "the check ran out of time";

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The term without its prefix lengths ("/n", "//n" or both, at its end).
std::string_view WithoutPrefixLengths(std::string_view term, std::string_view* ip4Prefix)
{
    size_t slash = term.rfind('/');
    if (slash != std::string_view::npos && slash > 0 && term[slash - 1] == '/' && IsDigits(term.substr(slash + 1))) {
        term = term.substr(0, slash - 1);
        slash = term.rfind('/');
    }
    if (slash != std::string_view::npos && IsDigits(term.substr(slash + 1))) {
        if (ip4Prefix != nullptr) {
            *ip4Prefix = term.substr(slash);
        }
        term = term.substr(0, slash);
    }
    return term;
}

// The sender the macros name: a null sender, or one without a local part,
// is the postmaster's.
std::string MacroSender(const std::string& sender, const std::string& helo)
{
    std::string address = Trim(sender, kAddressTrim).ToString();
    const size_t at = address.rfind('@');
    if (at == std::string::npos) {
        return std::string(kNullSenderLocalPart) + "@" + helo;
    }
    return at == 0 ? kNullSenderLocalPart + address : address;
}

}  // namespace

SPFCheck::SPFCheck(const std::string& ip, const std::string& sender, const std::string& domain, int depth,
                   const std::string& record)
    : Socket(0, kSocketTimeoutMs), m_sender(sender), m_domain(domain), m_depth(depth)
{
    m_ownBudget.deadline = fwk::Clock::Get().Steady() + std::chrono::milliseconds(Config::Int(setting::kSpfTimeout));
    m_ownBudget.questionWaitMs = Config::Int(setting::kDnsTimeout);
    m_ownBudget.facts = SPFMacro::Facts{MacroSender(sender, domain), ip, domain};
    m_result = Evaluate(ip, record);
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck - domain(%s) - %s", m_domain.c_str(), ResultName(m_result));
}

SPFCheck::SPFCheck(const std::string& ip, const std::string& domain, int depth, Budget& budget)
    : Socket(0, kSocketTimeoutMs), m_domain(domain), m_depth(depth), m_budget(&budget)
{
    m_result = Evaluate(ip, "");
}

bool SPFCheck::GetResult() const
{
    return m_result == Result::kPass && !m_budget->passedByAll && !Ended();
}

const char* SPFCheck::ResultName(Result result)
{
    switch (result) {
    case Result::kNone: return "none";
    case Result::kNeutral: return "neutral";
    case Result::kPass: return "pass";
    case Result::kFail: return "fail";
    case Result::kSoftFail: return "softfail";
    case Result::kTempError: return "temperror";
    case Result::kPermError: return "permerror";
    case Result::kUnknown: return "not evaluated";
    }
    return "not evaluated";
}

SPFCheck::Result SPFCheck::Evaluate(const std::string& ip, const std::string& record)
{
    if (m_depth > kMaximumDepth) {
        fwk::Logger::Log(fwk::kLogWarning, "SPFCheck::SPFCheck deep max reached");
        Stop(Result::kPermError);
        return Result::kPermError;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::SPFCheck ip(%s), smtpFrom(%s), domain(%s)", ip.c_str(),
                     m_sender.c_str(), m_domain.c_str());
    // The domain follows the last "@": a quoted local part may hold one.
    const size_t at = m_sender.rfind('@');
    if (at != std::string::npos) {
        m_domain = Trim(std::string_view(m_sender).substr(at), kSenderTrim).ToString();
    }
    if (m_budget->domain.empty()) {
        m_budget->domain = m_domain;
    }
    Result result = Result::kNone;
    const std::optional<std::string> text = record.empty() ? LookUpRecord(result) : record;
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::SPFCheck spf record = %s",
                     PrintableAscii(text.value_or("")).c_str());
    if (!text) {
        return result;
    }
    // A record the sender got wrong anywhere decides nothing, not even by
    // the terms before the fault.
    const SPFRecord parsed(*text);
    if (!parsed.IsValid()) {
        End("the SPF record of (" + m_domain + ") is not valid: " + parsed.GetError(), Result::kPermError);
        return Result::kPermError;
    }
    return RunTerms(parsed, ip);
}

SPFCheck::Result SPFCheck::RunTerms(const SPFRecord& record, const std::string& ip)
{
    const SPFRecord::Term* redirect = nullptr;
    for (const SPFRecord::Term& term : record.GetTerms()) {
        if (!MayAsk()) {
            return m_budget->endResult;
        }
        switch (term.kind) {
        case SPFRecord::Kind::kRedirect: redirect = &term; continue;
        case SPFRecord::Kind::kExplanation:
        case SPFRecord::Kind::kUnknownModifier: continue;
        default: break;
        }
        switch (process(term, ip)) {
        case Match::kNo: continue;
        case Match::kYes: return Decide(term);
        case Match::kEnded: return m_budget->endResult;
        }
    }
    // A redirect counts only when no mechanism matched, wherever it stands.
    if (redirect == nullptr) {
        return Result::kNeutral;
    }
    if (!SpendLookupTerm()) {
        return m_budget->endResult;
    }
    return processREDIRECT(redirect->body, ip);
}

SPFCheck::Result SPFCheck::Decide(const SPFRecord::Term& term)
{
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck - domain(%s) - %s matches", m_domain.c_str(), term.text.c_str());
    switch (term.qualifier) {
    case '-': return Result::kFail;
    case '~': return Result::kSoftFail;
    case '?': return Result::kNeutral;
    default: break;
    }
    if (term.kind == SPFRecord::Kind::kAll) {
        m_budget->passedByAll = true;
    }
    return Result::kPass;
}

std::optional<std::string> SPFCheck::LookUpRecord(Result& result)
{
    result = Result::kNone;
    if (m_domain.empty()) {
        return std::nullopt;  // no domain to ask about (null sender and no HELO name)
    }
    const std::optional<int> wait = NextWait();
    if (!wait) {
        result = m_budget->endResult;
        return std::nullopt;
    }
    try {
        DNSSocket dns(m_domain);
        dns.SetQueryTimeout(*wait);
        const std::vector<std::string> records = dns.GetSPFRecords();
        if (!CountAnswer(dns, m_domain, *wait, records.empty())) {
            result = m_budget->endResult;
            return std::nullopt;
        }
        if (records.empty()) {
            return std::nullopt;
        }
        // Which of them the domain meant is not for the gateway to guess.
        if (records.size() > 1) {
            End("(" + m_domain + ") has " + std::to_string(records.size()) + " SPF records", Result::kPermError);
            result = Result::kPermError;
            return std::nullopt;
        }
        return records.front();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "SPFCheck::SPFCheck - no SPF record for (%s) - %s", m_domain.c_str(),
                         e.what());
    }
    Stop(Result::kTempError);
    result = Result::kTempError;
    return std::nullopt;
}

bool SPFCheck::SpendLookupTerm()
{
    if (Ended()) {
        return false;
    }
    if (++m_budget->lookupTerms > kMaximumLookupTerms) {
        End("more than " + std::to_string(kMaximumLookupTerms) + " terms that ask DNS", Result::kPermError);
        return false;
    }
    return true;
}

std::optional<int> SPFCheck::NextWait()
{
    if (Ended()) {
        return std::nullopt;
    }
    const auto left = std::chrono::floor<std::chrono::milliseconds>(m_budget->deadline - fwk::Clock::Get().Steady());
    if (left.count() < 1) {
        End(kOutOfTime, Result::kTempError);
        return std::nullopt;
    }
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), m_budget->questionWaitMs));
}

bool SPFCheck::CountAnswer(const DNSSocket& dns, const std::string& name, int wait, bool empty)
{
    switch (dns.GetOutcome()) {
    case DNSSocket::Outcome::kAnswered:
        if (empty && ++m_budget->voidLookups > kMaximumVoidLookups) {
            End("more than " + std::to_string(kMaximumVoidLookups) + " DNS questions found nothing", Result::kPermError);
        }
        break;
    case DNSSocket::Outcome::kTimedOut:
        // Its wait was all the time left: whatever a clock says a moment
        // later, the check has none to spend.
        End(wait < m_budget->questionWaitMs ? std::string(kOutOfTime) : "no DNS answer in time about (" + name + ")",
            Result::kTempError);
        break;
    case DNSSocket::Outcome::kFailed:
        End("the DNS question about (" + name + ") failed", Result::kTempError);
        break;
    }
    return !Ended();
}

void SPFCheck::End(const std::string& reason, Result result)
{
    Stop(result);
    fwk::Logger::Log(fwk::kLogWarning, "SPFCheck - domain(%s) - %s, no pass", m_budget->domain.c_str(),
                     reason.c_str());
}

void SPFCheck::Stop(Result result)
{
    if (!m_budget->ended) {
        m_budget->ended = true;
        m_budget->endResult = result;
    }
}

std::string SPFCheck::ParseDomain(const std::string& term)
{
    const std::string_view rest = WithoutPrefixLengths(term, nullptr);
    const size_t colon = rest.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(rest.substr(colon + 1));
}

std::string SPFCheck::ParseCidr(const std::string& term)
{
    std::string_view prefix;
    WithoutPrefixLengths(term, &prefix);
    return std::string(prefix);
}

std::optional<std::string> SPFCheck::ExpandDomain(const std::string& written)
{
    std::string error;
    std::optional<std::string> domain = SPFMacro::Expand(written, m_budget->facts, m_domain, error);
    if (!domain) {
        const bool unevaluated = written.find("%{p") != std::string::npos || written.find("%{P") != std::string::npos;
        End("(" + PrintableAscii(written) + ") in the record of (" + m_domain + "): " + error,
            unevaluated ? Result::kUnknown : Result::kPermError);
    }
    return domain;
}

SPFCheck::Match SPFCheck::process(const SPFRecord::Term& term, const std::string& ip)
{
    try {
        switch (term.kind) {
        case SPFRecord::Kind::kAll:
            return Match::kYes;
        case SPFRecord::Kind::kA:
            return SpendLookupTerm() ? processA(term.body, ip) : Match::kEnded;
        case SPFRecord::Kind::kMX:
            return SpendLookupTerm() ? processMX(term.body, ip) : Match::kEnded;
        case SPFRecord::Kind::kIP4:
            return processIP4(term.body, ip);
        case SPFRecord::Kind::kIP6:
            return Match::kNo;  // the client is an IPv4 address
        case SPFRecord::Kind::kInclude:
            return SpendLookupTerm() ? processINCLUDE(term.body, ip) : Match::kEnded;
        case SPFRecord::Kind::kExists:
            return SpendLookupTerm() ? processEXISTS(term.body) : Match::kEnded;
        case SPFRecord::Kind::kPtr:
            return SpendLookupTerm() ? processPTR(term) : Match::kEnded;
        default:
            return Match::kNo;
        }
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "SPFCheck::process: %s - error.. %s", term.text.c_str(), e.what());
        Stop(Result::kTempError);
    }
    return Match::kEnded;
}

SPFCheck::Match SPFCheck::processA(const std::string& term, const std::string& ip)
{
    const std::string written = ParseDomain(term);
    const std::optional<std::string> domain = written.empty() ? m_domain : ExpandDomain(written);
    if (!domain) {
        return Match::kEnded;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::processA - domain::%s", domain->c_str());
    return checkDomain(*domain, ParseCidr(term), ip);
}

SPFCheck::Match SPFCheck::processMX(const std::string& term, const std::string& ip)
{
    const std::string written = ParseDomain(term);
    const std::optional<std::string> domain = written.empty() ? m_domain : ExpandDomain(written);
    const std::optional<int> wait = NextWait();
    if (!domain || !wait) {
        return Match::kEnded;
    }
    const std::string cidr = ParseCidr(term);
    std::vector<std::string> hosts;
    DNSSocket dns(*domain);
    dns.SetQueryTimeout(*wait);
    dns.GetMXRecords(hosts);
    if (!CountAnswer(dns, *domain, *wait, hosts.empty())) {
        return Match::kEnded;
    }
    // Every host would be asked for its addresses: too many ends the check
    // before the first is.
    if (hosts.size() > static_cast<size_t>(kMaximumMXHosts)) {
        End("more than " + std::to_string(kMaximumMXHosts) + " MX hosts for (" + *domain + ")", Result::kPermError);
        return Match::kEnded;
    }
    for (const std::string& host : hosts) {
        fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::processMX - domain::%s", host.c_str());
        const Match match = checkDomain(host, cidr, ip);
        if (match != Match::kNo) {
            return match;
        }
    }
    return Match::kNo;
}

SPFCheck::Match SPFCheck::checkDomain(const std::string& domain, const std::string& cidr, const std::string& ip)
{
    const std::optional<int> wait = NextWait();
    if (!wait) {
        return Match::kEnded;
    }
    std::vector<std::string> records;
    DNSSocket dns(domain);
    dns.SetQueryTimeout(*wait);
    dns.GetARecords(records);
    if (!CountAnswer(dns, domain, *wait, records.empty())) {
        return Match::kEnded;
    }
    for (const std::string& record : records) {
        const std::string network = record + cidr;
        fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::checkDomain: ip::%s == ARecord::%s", ip.c_str(), network.c_str());
        if (MatchCIDRText(network, ip)) {
            return Match::kYes;
        }
    }
    return Match::kNo;
}

SPFCheck::Match SPFCheck::processIP4(const std::string& term, const std::string& ip)
{
    const std::string value = term.substr(kIP4NameLength);
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::processIP4 - domain::%s", value.c_str());
    return MatchCIDRText(value, ip) ? Match::kYes : Match::kNo;
}

SPFCheck::Match SPFCheck::processEXISTS(const std::string& term)
{
    const std::optional<std::string> domain = ExpandDomain(term.substr(kExistsNameLength));
    const std::optional<int> wait = NextWait();
    if (!domain || !wait) {
        return Match::kEnded;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::processEXISTS - domain::%s", domain->c_str());
    std::vector<std::string> records;
    DNSSocket dns(*domain);
    dns.SetQueryTimeout(*wait);
    dns.GetARecords(records);
    if (!CountAnswer(dns, *domain, *wait, records.empty())) {
        return Match::kEnded;
    }
    return records.empty() ? Match::kNo : Match::kYes;
}

SPFCheck::Match SPFCheck::processPTR(const SPFRecord::Term& term)
{
    // Unasked, a ptr may match or not: only one that could at most pass can
    // be passed over.
    if (term.qualifier == '\0' || term.qualifier == '+') {
        fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::process: %s - not supported..", term.text.c_str());
        return Match::kNo;
    }
    End("(" + term.text + ") in the record of (" + m_domain + ") is not evaluated", Result::kUnknown);
    return Match::kEnded;
}

SPFCheck::Match SPFCheck::processINCLUDE(const std::string& term, const std::string& ip)
{
    const std::optional<Result> result = processNested("processINCLUDE", term, kIncludeNameLength, ip);
    if (!result) {
        return Match::kEnded;
    }
    switch (*result) {
    case Result::kPass: return Match::kYes;
    case Result::kFail:
    case Result::kSoftFail:
    case Result::kNeutral: return Match::kNo;
    default: break;
    }
    End("(" + term.substr(kIncludeNameLength) + ") included by (" + m_domain + ") has no SPF record",
        Result::kPermError);
    return Match::kEnded;
}

SPFCheck::Result SPFCheck::processREDIRECT(const std::string& term, const std::string& ip)
{
    const std::optional<Result> result = processNested("processREDIRECT", term, kRedirectNameLength, ip);
    if (!result) {
        return m_budget->endResult;
    }
    if (*result != Result::kNone) {
        return *result;
    }
    End("(" + term.substr(kRedirectNameLength) + ") named by the redirect of (" + m_domain + ") has no SPF record",
        Result::kPermError);
    return Result::kPermError;
}

std::optional<SPFCheck::Result> SPFCheck::processNested(const char* handler, const std::string& term,
                                                        size_t nameLength, const std::string& ip)
{
    const std::optional<std::string> domain = ExpandDomain(term.substr(nameLength));
    if (!domain) {
        return std::nullopt;
    }
    if (CompareNoCase(*domain, m_domain) == 0) {
        // The sender's record is at fault, not the gateway: it would ask
        // until a limit ends it.
        fwk::Logger::Log(fwk::kLogWarning, "SPFCheck::%s - error domain::%s == m_domain::%s", handler, domain->c_str(),
                         m_domain.c_str());
        Stop(Result::kPermError);
        return std::nullopt;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::%s - domain::%s", handler, domain->c_str());
    const Result result = SPFCheck(ip, *domain, m_depth + 1, *m_budget).m_result;
    if (Ended()) {
        return std::nullopt;
    }
    return result;
}
