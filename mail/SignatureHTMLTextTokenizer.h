#pragma once
// The HTML handler of the signature: the words of the readable text as
// HTMLTextTokenizer cuts them, plus the words of the link and image
// addresses found in attributes, resolved against the document's base
// address and cut the plain-text way. One tokenizer serves one HTML part on
// one thread; it does not own its token handler.

#include "mail/HTMLTextTokenizer.h"
#include "mail/URL.h"

#include <string>

class SignatureHTMLTextTokenizer : public HTMLTextTokenizer {
public:
    explicit SignatureHTMLTextTokenizer(ITokenHandler& tokenHandler);

    void OnStartTag(std::u16string_view name, std::string_view lowerName) override;
    void OnAttribute(std::u16string_view name, std::string_view lowerName, std::u16string_view rawValue,
                     std::u16string_view decodedValue) override;
    void OnStartTagEnd() override;

    // Whether the attribute of that tag holds an address (both lower-cased).
    static bool IsAddressAttribute(std::string_view tagName, std::string_view attributeName);

private:
    ITokenHandler& m_handler;
    std::string m_tagName;  // lower-cased name of the start tag being read
    URL m_baseUrl;
    // The address being read and its text, kept so their buffers are reused
    // from one attribute to the next.
    URL m_address;
    std::u16string m_addressText;
};
