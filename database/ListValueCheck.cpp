#include "database/ListValueCheck.h"

#include "database/DomainTable.h"
#include "framework/Config.h"
#include "framework/Regex.h"
#include "framework/SettingsTable.h"
#include "framework/Trim.h"
#include "mail/DomainName.h"

namespace {

constexpr const char* kInvalid = "not a valid value for this list";
constexpr const char* kOwnDomain = "address of an own domain";
constexpr std::string_view kWildcards = "*?";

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
    if (list == List::kWhiteListing && IsOwnDomain(value)) {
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
