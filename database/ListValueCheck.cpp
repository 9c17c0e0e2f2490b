#include "database/ListValueCheck.h"

#include "database/DomainTable.h"
#include "framework/Config.h"
#include "framework/Regex.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/Wildcard.h"
#include "mail/DomainName.h"

namespace {

constexpr const char* kInvalid = "not a valid value for this list";
constexpr const char* kOwnDomain = "address of an own domain";
constexpr std::string_view kWildcards = "*?";

// Whether the pattern matches some address "local@domain": some tail of
// it matches "@" + domain whole, the rest standing for the local part.
bool PatternMatchesSenderOf(std::string_view pattern, const std::string& domain)
{
    const std::string tail = "@" + domain;
    for (size_t start = 0; start <= pattern.size(); ++start) {
        if (Wildcard::Match(std::string(pattern.substr(start)), tail)) {
            return true;
        }
    }
    return false;
}

// Whether the value occurs in some address "local@domain" other than
// inside its local part: it lies within "@" + domain, or one of its tails
// starts it.
bool PieceMatchesSenderOf(std::string_view value, const std::string& domain)
{
    const std::string tail = "@" + domain;
    if (tail.find(value) != std::string::npos) {
        return true;
    }
    for (size_t start = 0; start < value.size(); ++start) {
        if (std::string_view(tail).starts_with(value.substr(start))) {
            return true;
        }
    }
    return false;
}

}  // namespace

ListValueCheck::Verdict ListValueCheck::Check(List list, std::string_view value)
{
    if (!IsValidEmail(value)) {
        return Verdict::kInvalid;
    }
    if (list == List::kDomains) {
        return DomainName::Comparison(value) ? Verdict::kTaken : Verdict::kInvalid;
    }
    if (!DomainName::IsListValue(value)) {
        return Verdict::kInvalid;
    }
    if (list == List::kWhiteListing && (IsOwnDomain(value) || MatchesOwnSender(value))) {
        return Verdict::kOwnDomain;
    }
    return Verdict::kTaken;
}

const char* ListValueCheck::Reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::kInvalid:
        return kInvalid;
    case Verdict::kOwnDomain:
        return kOwnDomain;
    default:
        return "";
    }
}

std::string ListValueCheck::StoredForm(List list, std::string_view value)
{
    if (list == List::kDomains) {
        return DomainName::Comparison(value).value_or(std::string(value));
    }
    return DomainName::OfListValue(value);
}

bool ListValueCheck::IsValidEmail(std::string_view text)
{
    if (Config::Flag(setting::kUseWildcards) && text.find_first_of(kWildcards) != std::string_view::npos) {
        return true;
    }
    return IsEmailCharacters(text);
}

bool ListValueCheck::IsOwnDomain(std::string_view value)
{
    if (Config::Int(setting::kUseCheckDomainsWhiteListing) != 1) {
        return false;
    }
    const size_t at = value.find('@');
    const std::string domain = at == std::string_view::npos ? std::string(value) : Trim(value.substr(at + 1)).ToString();
    if (domain.empty()) {
        return false;
    }
    // Found in the one form of a domain: capitals or a trailing dot make
    // no other domain.
    return DomainTable().Find(domain) != 0;
}

bool ListValueCheck::IsOwnSender(std::string_view sender)
{
    if (Config::Int(setting::kUseCheckDomainsWhiteListing) != 1) {
        return false;
    }
    const size_t at = sender.rfind('@');
    if (at == std::string_view::npos || at + 1 == sender.size()) {
        return false;
    }
    const std::optional<std::string> domain = DomainName::Comparison(sender.substr(at + 1));
    return domain && DomainTable().Find(*domain) != 0;
}

bool ListValueCheck::MatchesOwnSender(std::string_view value)
{
    if (Config::Int(setting::kUseCheckDomainsWhiteListing) != 1 || value.empty()) {
        return false;
    }
    const std::string lower = ToLower(value);
    const bool wildcards = Config::Flag(setting::kUseWildcards);
    for (const auto& [id, domain] : DomainTable().Ids()) {
        const std::optional<std::string> comparison = DomainName::Comparison(domain);
        if (!comparison) {
            continue;
        }
        if (wildcards ? PatternMatchesSenderOf(lower, *comparison) : PieceMatchesSenderOf(lower, *comparison)) {
            return true;
        }
    }
    return false;
}
