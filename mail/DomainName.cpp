#include "mail/DomainName.h"

#include "framework/StringUtils.h"

namespace {

constexpr char kLabelSeparator = '.';
constexpr char kLocalPartEnd = '@';
constexpr std::string_view kEmptyLabelMark = "..";

// Where the domain of a list value starts: after its last "@", or at its
// start when it has none.
size_t DomainStart(std::string_view value)
{
    const size_t at = value.rfind(kLocalPartEnd);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::string_view WithoutTrailingDot(std::string_view domain)
{
    if (!domain.empty() && domain.back() == kLabelSeparator) {
        domain.remove_suffix(1);
    }
    return domain;
}

// A name written absolute loses its one trailing dot; one ending in two
// dots is no such name and keeps them, so the form of a form is itself.
std::string_view WithoutAbsoluteDot(std::string_view domain)
{
    return domain.ends_with(kEmptyLabelMark) ? domain : WithoutTrailingDot(domain);
}

bool HasEmptyLabel(std::string_view name)
{
    return name.empty() || name.front() == kLabelSeparator || name.back() == kLabelSeparator ||
           name.find(kEmptyLabelMark) != std::string_view::npos;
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
    std::string form = ToLower(value);
    const size_t domainStart = DomainStart(form);
    form.resize(domainStart + WithoutAbsoluteDot(std::string_view(form).substr(domainStart)).size());
    return form;
}

bool DomainName::IsListValue(std::string_view value)
{
    const std::string_view domain = WithoutTrailingDot(value.substr(DomainStart(value)));
    return domain.find(kEmptyLabelMark) == std::string_view::npos &&
           (domain.empty() || domain.back() != kLabelSeparator);
}

std::string DomainName::OfHost(std::string_view host)
{
    return ToLower(WithoutAbsoluteDot(host));
}
