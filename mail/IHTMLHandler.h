#pragma once
// Receiver of the events of ParseHtml: text, tags, attributes, comments and
// declarations of an HTML text in UTF-16. Names come twice: as written, and
// lower-cased to a byte string (see LowerHtmlName). Every view is valid only
// during the call. The parser calls a handler on the caller's thread only.

#include <string_view>

class IHTMLHandler {
public:
    virtual ~IHTMLHandler() = default;

    // A run of text between tags: as collected (white space folded outside
    // pre), and with its character entities decoded.
    virtual void OnText(std::u16string_view rawText, std::u16string_view decodedText) = 0;
    virtual void OnStartTag(std::u16string_view name, std::string_view lowerName) = 0;
    // An attribute without a value.
    virtual void OnEmptyAttribute(std::u16string_view name, std::string_view lowerName) = 0;
    virtual void OnAttribute(std::u16string_view name, std::string_view lowerName, std::u16string_view rawValue,
                             std::u16string_view decodedValue) = 0;
    virtual void OnStartTagEnd() = 0;
    // Part of the interface for other sources of HTML; ParseHtml never calls it.
    virtual void OnUnusedText(std::u16string_view text) = 0;
    virtual void OnEndTag(std::u16string_view name, std::string_view lowerName) = 0;
    virtual void OnComment(std::u16string_view text) = 0;
    // A "<!" construct that is no comment.
    virtual void OnDeclaration(std::u16string_view text) = 0;
    // A "<?" construct.
    virtual void OnProcessingInstruction(std::u16string_view text) = 0;
    virtual void OnEndOfDocument() = 0;
};
