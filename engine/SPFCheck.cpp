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
constexpr size_t kIP4NameLength = 4;       // "ip4:"
constexpr size_t kIncludeNameLength = 8;   // "include:"
constexpr size_t kRedirectNameLength = 9;  // "redirect="
constexpr const char* kOutOfTime = "the check ran out of time";

}  // namespace

SPFCheck::SPFCheck(const std::string& ip, const std::string& sender, const std::string& domain, int depth,
                   const std::string& record)
    : Socket(0, kSocketTimeoutMs), m_sender(sender), m_domain(domain), m_depth(depth)
{
    m_ownBudget.deadline = fwk::Clock::Get().Steady() + std::chrono::milliseconds(Config::Int(setting::kSpfTimeout));
    m_ownBudget.questionWaitMs = Config::Int(setting::kDnsTimeout);
    Evaluate(ip, record);
}

SPFCheck::SPFCheck(const std::string& ip, const std::string& domain, int depth, Budget& budget)
    : Socket(0, kSocketTimeoutMs), m_domain(domain), m_depth(depth), m_budget(&budget)
{
    Evaluate(ip, "");
}

void SPFCheck::Evaluate(const std::string& ip, const std::string& record)
{
    if (m_depth > kMaximumDepth) {
        fwk::Logger::Log(fwk::kLogWarning, "SPFCheck::SPFCheck deep max reached");
        return;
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
    const std::string text = record.empty() ? LookUpRecord() : record;
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::SPFCheck spf record = %s", SPFRecord::Printable(text).c_str());
    if (text.empty()) {
        return;
    }
    // A record the sender got wrong anywhere decides nothing, not even by
    // the terms before the fault.
    const SPFRecord parsed(text);
    if (!parsed.IsValid()) {
        End("the SPF record of (" + m_domain + ") is not valid: " + parsed.GetError());
        return;
    }
    for (const SPFRecord::Term& term : parsed.GetTerms()) {
        if (m_pass || !MayAsk()) {
            break;
        }
        m_pass = process(term, ip);
    }
    // A pass found after a limit ended the evaluation does not count.
    m_pass = m_pass && !Ended();
}

std::string SPFCheck::LookUpRecord()
{
    if (m_domain.empty()) {
        return {};  // no domain to ask about (null sender and no HELO name)
    }
    const std::optional<int> wait = NextWait();
    if (!wait) {
        return {};
    }
    try {
        DNSSocket dns(m_domain);
        dns.SetQueryTimeout(*wait);
        const std::vector<std::string> records = dns.GetSPFRecords();
        if (!CountAnswer(dns, *wait, records.empty()) || records.empty()) {
            return {};
        }
        // Which of them the domain meant is not for the gateway to guess.
        if (records.size() > 1) {
            End("(" + m_domain + ") has " + std::to_string(records.size()) + " SPF records");
            return {};
        }
        return records.front();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "SPFCheck::SPFCheck - no SPF record for (%s) - %s", m_domain.c_str(),
                         e.what());
    }
    return {};
}

bool SPFCheck::SpendLookupTerm()
{
    if (Ended()) {
        return false;
    }
    if (++m_budget->lookupTerms > kMaximumLookupTerms) {
        End("more than " + std::to_string(kMaximumLookupTerms) + " terms that ask DNS");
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
        End(kOutOfTime);
        return std::nullopt;
    }
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), m_budget->questionWaitMs));
}

bool SPFCheck::CountAnswer(const DNSSocket& dns, int wait, bool empty)
{
    switch (dns.GetOutcome()) {
    case DNSSocket::Outcome::kAnswered:
        if (empty && ++m_budget->voidLookups > kMaximumVoidLookups) {
            End("more than " + std::to_string(kMaximumVoidLookups) + " DNS questions found nothing");
        }
        break;
    case DNSSocket::Outcome::kTimedOut:
        // Its wait was all the time left: whatever a clock says a moment
        // later, the check has none to spend.
        if (wait < m_budget->questionWaitMs) {
            End(kOutOfTime);
        }
        break;
    case DNSSocket::Outcome::kFailed:
        break;
    }
    return !Ended();
}

void SPFCheck::End(const std::string& reason)
{
    m_budget->ended = true;
    fwk::Logger::Log(fwk::kLogWarning, "SPFCheck - domain(%s) - %s, no pass", m_budget->domain.c_str(),
                     reason.c_str());
}

std::string SPFCheck::ParseDomain(const std::string& term)
{
    const size_t colon = term.find(':');
    if (colon == std::string::npos) {
        return {};
    }
    const size_t slash = term.find('/');
    const size_t end = slash == std::string::npos || slash < colon ? std::string::npos : slash - colon - 1;
    return term.substr(colon + 1, end);
}

std::string SPFCheck::ParseCidr(const std::string& term)
{
    const size_t slash = term.find('/');
    return slash == std::string::npos ? std::string() : term.substr(slash);
}

bool SPFCheck::process(const SPFRecord::Term& term, const std::string& ip)
{
    try {
        // "all" with or without a qualifier never lets a client pass.
        if (term.kind == SPFRecord::Kind::kAll) {
            return false;
        }
        if (term.lowerCase && (term.qualifier == '\0' || term.qualifier == '+')) {
            switch (term.kind) {
            case SPFRecord::Kind::kA:
                return SpendLookupTerm() && processA(term.body, ip);
            case SPFRecord::Kind::kMX:
                return SpendLookupTerm() && processMX(term.body, ip);
            case SPFRecord::Kind::kIP4:
                return processIP4(term.body, ip);
            case SPFRecord::Kind::kInclude:
                return SpendLookupTerm() && processINCLUDE(term.body, ip);
            case SPFRecord::Kind::kRedirect:
                return SpendLookupTerm() && processREDIRECT(term.body, ip);
            default:
                break;
            }
        }
        fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::process: %s - not supported..", term.text.c_str());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "SPFCheck::process: %s - error.. %s", term.text.c_str(), e.what());
    }
    return false;
}

bool SPFCheck::processA(const std::string& term, const std::string& ip)
{
    std::string domain = ParseDomain(term);
    if (domain.empty()) {
        domain = m_domain;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::processA - domain::%s", domain.c_str());
    return checkDomain(domain, ParseCidr(term), ip);
}

bool SPFCheck::processMX(const std::string& term, const std::string& ip)
{
    std::string domain = ParseDomain(term);
    if (domain.empty()) {
        domain = m_domain;
    }
    const std::string cidr = ParseCidr(term);
    const std::optional<int> wait = NextWait();
    if (!wait) {
        return false;
    }
    std::vector<std::string> hosts;
    DNSSocket dns(domain);
    dns.SetQueryTimeout(*wait);
    dns.GetMXRecords(hosts);
    if (!CountAnswer(dns, *wait, hosts.empty())) {
        return false;
    }
    // Every host would be asked for its addresses: too many ends the check
    // before the first is.
    if (hosts.size() > static_cast<size_t>(kMaximumMXHosts)) {
        End("more than " + std::to_string(kMaximumMXHosts) + " MX hosts for (" + domain + ")");
        return false;
    }
    for (const std::string& host : hosts) {
        fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::processMX - domain::%s", host.c_str());
        if (checkDomain(host, cidr, ip)) {
            return true;
        }
        if (Ended()) {
            return false;
        }
    }
    return false;
}

bool SPFCheck::checkDomain(const std::string& domain, const std::string& cidr, const std::string& ip)
{
    const std::optional<int> wait = NextWait();
    if (!wait) {
        return false;
    }
    std::vector<std::string> records;
    DNSSocket dns(domain);
    dns.SetQueryTimeout(*wait);
    dns.GetARecords(records);
    if (!CountAnswer(dns, *wait, records.empty())) {
        return false;
    }
    for (const std::string& record : records) {
        const std::string network = record + cidr;
        fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::checkDomain: ip::%s == ARecord::%s", ip.c_str(), network.c_str());
        if (MatchCIDRText(network, ip)) {
            return true;
        }
    }
    return false;
}

bool SPFCheck::processIP4(const std::string& term, const std::string& ip)
{
    const std::string value = term.substr(kIP4NameLength);
    if (value.empty()) {
        return false;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::processIP4 - domain::%s", value.c_str());
    return MatchCIDRText(value, ip);
}

bool SPFCheck::processINCLUDE(const std::string& term, const std::string& ip)
{
    return processNested("processINCLUDE", term, kIncludeNameLength, ip);
}

bool SPFCheck::processREDIRECT(const std::string& term, const std::string& ip)
{
    return processNested("processREDIRECT", term, kRedirectNameLength, ip);
}

bool SPFCheck::processNested(const char* handler, const std::string& term, size_t nameLength, const std::string& ip)
{
    const std::string domain = term.substr(nameLength);
    if (domain.empty()) {
        return false;
    }
    if (domain == m_domain) {
        // The sender's record is at fault, not the gateway.
        fwk::Logger::Log(fwk::kLogWarning, "SPFCheck::%s - error domain::%s == m_domain::%s", handler, domain.c_str(),
                         m_domain.c_str());
        return false;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::%s - domain::%s", handler, domain.c_str());
    return SPFCheck(ip, domain, m_depth + 1, *m_budget).GetResult();
}
