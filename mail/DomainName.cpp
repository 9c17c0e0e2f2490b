#include "mail/DomainName.h"

#include "framework/StringUtils.h"

namespace {

constexpr char kLabelSeparator = '.';

std::string_view WithoutTrailingDot(std::string_view domain)
{
    if (!domain.empty() && domain.back() == kLabelSeparator) {
        domain.remove_suffix(1);
    }
    return domain;
}

bool HasEmptyLabel(std::string_view name)
{
    return name.empty() || name.front() == kLabelSeparator || name.back() == kLabelSeparator ||
           name.find("..") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> DomainName::Comparison(std::string_view domain)
{
    if (!domain.empty() && domain.front() == '[') {
        return std::string(domain);
    }
    const std::string_view name = WithoutTrailingDot(domain);
    if (HasEmptyLabel(name)) {
        return std::nullopt;
    }
    return ToLower(name);
}

std::string DomainName::OfListValue(std::string_view value)
{
    const size_t at = value.rfind('@');
    const size_t domainStart = at == std::string_view::npos ? 0 : at + 1;
    return std::string(value.substr(0, domainStart)) + ToLower(WithoutTrailingDot(value.substr(domainStart)));
}

std::string DomainName::OfHost(std::string_view host)
{
    return ToLower(WithoutTrailingDot(host));
}
