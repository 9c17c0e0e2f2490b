#pragma once
// A text part: the text as body lines, "text/<subtype>; charset=<charset>"
// (the charset as given, quotes included), quoted-printable and MIME 1.0.
// The text is not encoded; a caller whose text is not valid quoted-printable
// sets another transfer encoding and gives the body in it. Adds no member.

#include "mail/MimeEntity.h"

#include <string_view>

class TextEntity : public MimeEntity {
public:
    TextEntity(std::string_view text, std::string_view subtype, std::string_view charset);
};
