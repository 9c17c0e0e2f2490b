/*
 * Adds the words of addresses in attributes to the words that the base class takes from the text.
 * OnStartTag stores the tag name, OnAttribute relies on it to tell which attributes hold an
 * address, and OnStartTagEnd clears it, so the calls have to come in that order. The base address
 * carries over from tag to tag.
 */
#include "mail/SignatureHTMLTextTokenizer.h"

#include "mail/SignatureAlgorithm.h"

#include <initializer_list>
#include <string_view>

namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    for (const std::string_view candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

SignatureHTMLTextTokenizer::SignatureHTMLTextTokenizer(ITokenHandler& tokenHandler)
    : HTMLTextTokenizer(tokenHandler), m_handler(tokenHandler)
{
}

bool SignatureHTMLTextTokenizer::IsAddressAttribute(std::string_view tagName, std::string_view attributeName)
{
    // Looked up by the attribute first: most attributes hold no address.
    if (attributeName == "href") {
        return IsOneOf(tagName, {"a", "area"});
    }
    if (IsOneOf(attributeName, {"src", "lowsrc", "usemap"})) {
        return IsOneOf(tagName, {"img", "input"});
    }
    if (attributeName == "action") {
        return tagName == "form";
    }
    if (attributeName == "background") {
        return IsOneOf(tagName, {"body", "table", "td", "th", "tr", "ilayer", "layer"});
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
    // A new base address applies only to attributes read after it, as earlier addresses have
    // already been resolved and split. The href of a base tag yields no words itself, since
    // IsAddressAttribute does not list that pair.
    if (m_tagName == "base" && lowerName == "href") {
        m_baseUrl = URL(decodedValue);
    }
    if (!IsAddressAttribute(m_tagName, lowerName)) {
        return;
    }
    m_address.Assign(decodedValue);
    m_address.Resolve(m_baseUrl);
    m_address.WriteTo(m_addressText);
    SplitUnicodeWords(m_handler, m_tagName, m_addressText);
}

void SignatureHTMLTextTokenizer::OnStartTagEnd()
{
    m_tagName.clear();
}
