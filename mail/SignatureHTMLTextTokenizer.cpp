#include "mail/SignatureHTMLTextTokenizer.h"

#include "mail/SignatureAlgorithm.h"

#include <utility>

namespace {

using TagAttribute = std::pair<std::string_view, std::string_view>;

constexpr TagAttribute kAddressAttributes[] = {
    {"img", "src"},       {"img", "lowsrc"},      {"img", "usemap"},    {"input", "src"},
    {"input", "lowsrc"},  {"input", "usemap"},    {"a", "href"},        {"area", "href"},
    {"form", "action"},   {"body", "background"}, {"table", "background"}, {"td", "background"},
    {"th", "background"}, {"tr", "background"},   {"ilayer", "background"}, {"layer", "background"},
};

}  // namespace

SignatureHTMLTextTokenizer::SignatureHTMLTextTokenizer(ITokenHandler& tokenHandler)
    : HTMLTextTokenizer(tokenHandler), m_handler(tokenHandler)
{
}

bool SignatureHTMLTextTokenizer::IsAddressAttribute(std::string_view tagName, std::string_view attributeName)
{
    for (const auto& [tag, attribute] : kAddressAttributes) {
        if (tag == tagName && attribute == attributeName) {
            return true;
        }
    }
    return false;
}

void SignatureHTMLTextTokenizer::OnStartTag(std::u16string_view name, std::string_view lowerName)
{
    HTMLTextTokenizer::OnStartTag(name, lowerName);
    m_tagName = lowerName;
}

void SignatureHTMLTextTokenizer::OnAttribute(std::u16string_view name, std::string_view lowerName,
                                             std::u16string_view rawValue, std::u16string_view decodedValue)
{
    if (m_tagName == "base" && lowerName == "href") {
        m_baseUrl = URL(decodedValue);
    }
    if (!IsAddressAttribute(m_tagName, lowerName)) {
        return;
    }
    URL address(decodedValue);
    address.Resolve(m_baseUrl);
    SplitUnicodeWords(m_handler, m_tagName, address.ToString());
}

void SignatureHTMLTextTokenizer::OnStartTagEnd()
{
    m_tagName.clear();
}
