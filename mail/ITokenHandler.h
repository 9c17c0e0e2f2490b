#pragma once
// Receiver of the words cut out of a mail's subject, text and HTML. The
// field name says where a word came from: "subject", the empty text for body
// text, or the lower-cased tag name for the words of a link address.
// Implementations decide their own thread-safety; the cutters call them on
// the caller's thread only.

#include <string_view>

class ITokenHandler {
public:
    virtual ~ITokenHandler() = default;

    // The views are valid only during the call.
    virtual void OnToken(std::string_view fieldName, std::u16string_view token) = 0;
};
