#pragma once
// Receiver of the readable text parts of a mail, in the order they appear.
// Each call carries the part's body after transfer decoding, the charset
// name used to convert it (possibly empty) and the converted UTF-16 text.
// The views are valid only during the call. Called on the parser's thread.

#include <string>
#include <string_view>

class IMessagePartProcessor {
public:
    virtual void OnPlainPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) = 0;
    virtual void OnHtmlPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) = 0;
    // The charset for parts and bodies that name none; empty means ISO-8859-1.
    virtual std::string GetDefaultCharset() { return {}; }

    virtual ~IMessagePartProcessor() = default;
};
