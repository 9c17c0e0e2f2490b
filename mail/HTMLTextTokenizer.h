#pragma once
// The HTML handler that gathers the readable text of an HTML part and cuts
// it into lower-cased ASCII words at the tags that break words, and the word
// cutter itself. One tokenizer serves one HTML part on one thread; it does
// not own its token handler.

#include "mail/IHTMLHandler.h"
#include "mail/ITokenHandler.h"

#include <string>
#include <string_view>

class HTMLTextTokenizer : public IHTMLHandler {
public:
    explicit HTMLTextTokenizer(ITokenHandler& tokenHandler);

    void OnText(std::u16string_view rawText, std::u16string_view decodedText) override;
    void OnStartTag(std::u16string_view name, std::string_view lowerName) override;
    void OnEmptyAttribute(std::u16string_view name, std::string_view lowerName) override;
    void OnAttribute(std::u16string_view name, std::string_view lowerName, std::u16string_view rawValue,
                     std::u16string_view decodedValue) override;
    void OnStartTagEnd() override;
    void OnUnusedText(std::u16string_view text) override;
    void OnEndTag(std::u16string_view name, std::string_view lowerName) override;
    void OnComment(std::u16string_view text) override;
    void OnDeclaration(std::u16string_view text) override;
    void OnProcessingInstruction(std::u16string_view text) override;
    void OnEndOfDocument() override;

private:
    // Passes the words of the text gathered so far and starts afresh.
    void Flush();

    ITokenHandler& m_tokenHandler;
    const std::string m_fieldName;
    std::u16string m_textBuffer;
};

// Passes the words of the text to the handler with the field name. A word
// is a run of ASCII letters (lower-cased), digits, '$', and apostrophes that
// stand inside it; a word of digits only is dropped, and every unit from
// U+0080 up separates words and is lost.
void TokenizeHtmlText(ITokenHandler& handler, std::string_view fieldName, std::u16string_view text);
