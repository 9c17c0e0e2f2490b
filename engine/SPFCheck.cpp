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

constexpr const char* kTermTrim = " \n\r\t";
// A sender in angle brackets yields its bare domain.
constexpr const char* kSenderTrim = " @>\t\r\n";
constexpr size_t kIP4NameLength = 4;       // "ip4:"
constexpr size_t kIncludeNameLength = 8;   // "include:"
constexpr size_t kRedirectNameLength = 9;  // "redirect="

enum class Mechanism { kNone, kA, kMX, kIP4, kInclude, kRedirect };

// Exact and case-sensitive: "IP4" or "MX" are not understood.
Mechanism Classify(const std::string& term)
{
    if (term == "a" || term.starts_with("a:") || term.starts_with("a/")) {
        return Mechanism::kA;
    }
    if (term.starts_with("mx")) {
        return Mechanism::kMX;
    }
    if (term.starts_with("ip4")) {
        return Mechanism::kIP4;
    }
    if (term.starts_with("include")) {
        return Mechanism::kInclude;
    }
    if (term.starts_with("redirect")) {
        return Mechanism::kRedirect;
    }
    return Mechanism::kNone;
}

}  // namespace

SPFCheck::SPFCheck(const std::string& ip, const std::string& sender, const std::string& domain, int depth,
                   const std::string& record)
    : Socket(0, kSocketTimeoutMs), m_sender(sender), m_domain(domain), m_depth(depth)
{
    m_ownBudget.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Config::Int(setting::kSpfTimeout));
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
    std::string rest = record.empty() ? LookUpRecord() : record;
    fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::SPFCheck spf record = %s", rest.c_str());
    while (!rest.empty() && !m_pass && MayAsk()) {
        const std::string term = Trim(NextToken(' ', rest), kTermTrim).ToString();
        m_pass = process(term, ip);
    }
    // A pass found after a limit ended the evaluation does not count.
    m_pass = m_pass && !Ended();
}

std::string SPFCheck::LookUpRecord()
{
    if (m_domain.empty() || !MayAsk()) {
        return {};  // no domain to ask about (null sender and no HELO name)
    }
    try {
        DNSSocket dns(m_domain);
        dns.SetQueryTimeout(QueryTimeoutMs());
        std::string record = dns.GetSPF();
        CountAnswer(record.empty());
        return record;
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

bool SPFCheck::MayAsk()
{
    if (Ended()) {
        return false;
    }
    if (std::chrono::steady_clock::now() >= m_budget->deadline) {
        End("the check ran out of time");
        return false;
    }
    return true;
}

bool SPFCheck::CountAnswer(bool empty)
{
    if (empty && ++m_budget->voidLookups > kMaximumVoidLookups) {
        End("more than " + std::to_string(kMaximumVoidLookups) + " DNS questions found nothing");
    }
    return !Ended();
}

void SPFCheck::End(const std::string& reason)
{
    m_budget->ended = true;
    fwk::Logger::Log(fwk::kLogWarning, "SPFCheck - domain(%s) - %s, no pass", m_budget->domain.c_str(),
                     reason.c_str());
}

int SPFCheck::QueryTimeoutMs() const
{
    // Rounded up, so that a question that runs out of time ends the check.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_budget->deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, DNSSocket::kQueryTimeoutMs));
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

bool SPFCheck::process(const std::string& term, const std::string& ip)
{
    try {
        if (term.starts_with("v=spf")) {
            return false;
        }
        // "all" with or without a qualifier never lets a client pass.
        if (term == "all" || term.find("all") == 1) {
            return false;
        }
        std::string mechanism = term;
        Mechanism kind = Classify(mechanism);
        if (kind == Mechanism::kNone && term.starts_with('+')) {
            mechanism = term.substr(1);
            kind = Classify(mechanism);
        }
        switch (kind) {
        case Mechanism::kA:
            return SpendLookupTerm() && processA(mechanism, ip);
        case Mechanism::kMX:
            return SpendLookupTerm() && processMX(mechanism, ip);
        case Mechanism::kIP4:
            return processIP4(mechanism, ip);
        case Mechanism::kInclude:
            return SpendLookupTerm() && processINCLUDE(mechanism, ip);
        case Mechanism::kRedirect:
            return SpendLookupTerm() && processREDIRECT(mechanism, ip);
        case Mechanism::kNone:
            break;
        }
        fwk::Logger::Log(fwk::kLogDebug, "SPFCheck::process: %s - not supported..", term.c_str());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "SPFCheck::process: %s - error.. %s", term.c_str(), e.what());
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
    if (!MayAsk()) {
        return false;
    }
    std::vector<std::string> hosts;
    DNSSocket dns(domain);
    dns.SetQueryTimeout(QueryTimeoutMs());
    dns.GetMXRecords(hosts);
    // A DNS server cuts an answer short when its hosts do not fit one
    // datagram: far more than the check would look up.
    if (dns.IsTruncated()) {
        End("more MX hosts for (" + domain + ") than one DNS answer holds");
        return false;
    }
    if (!CountAnswer(hosts.empty())) {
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
    if (!MayAsk()) {
        return false;
    }
    std::vector<std::string> records;
    DNSSocket dns(domain);
    dns.SetQueryTimeout(QueryTimeoutMs());
    dns.GetARecords(records);
    if (!CountAnswer(records.empty())) {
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
    const std::string value = term.substr(kIP4NameLength);  // a bare "ip4" throws: an error of this term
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
