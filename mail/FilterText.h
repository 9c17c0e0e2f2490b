#pragma once
// The one form in which the custom filters compare a rule with a mail, so
// that a word typed as a reader shows it meets the mail however the mail
// wrote it: UTF-8 in Unicode's composed form (NFC), with every HTML
// character reference ("&ouml;", "&#246;", "&#xF6;") read as the character
// it stands for. A pair of numeric references to the two halves of a
// surrogate pair is one character. Bytes that are not well-formed UTF-8,
// and a reference to no character (an unknown name, zero, a lone surrogate,
// past U+10FFFF, no ';'), stay as they are. Any character survives, those
// outside the Basic Multilingual Plane included.
//
// Besides the form itself, the texts of a mail as a reader shows them:
// the header with its encoded words decoded, and the readable text parts
// of the body with transfer encodings and charsets decoded.
//
// Pure functions; safe for concurrent use.

#include <string>
#include <string_view>

class FilterText {
public:
    // The text in the one form. A text already in it comes back unchanged.
    [[nodiscard]] static std::string Normalise(std::string text);
    // The same for a line of a regular expression: a reference to an ASCII
    // character that is no letter or digit becomes that character escaped,
    // so "&#40;" still stands for a parenthesis, not for a group.
    [[nodiscard]] static std::string NormalisePattern(std::string pattern);

    // Header lines (each followed by CR LF) with the RFC 2047 encoded words
    // of each line decoded into UTF-8; the rest of each line as it came,
    // bare 8-bit text that is not UTF-8 read as ISO-8859-1.
    [[nodiscard]] static std::string ShownHeader(std::string_view headerText);
    // The text parts a reader shows of the mail (header and body lines as
    // received): every plain or HTML part that is no attachment, in mail
    // order, its transfer encoding and charset decoded into UTF-8, each
    // ending in a line end. The mail is split into parts as the composer
    // splits it (MimeEntity), which bounds the nesting, so a hostile mail
    // costs work in proportion to its size.
    [[nodiscard]] static std::string ShownBody(std::string_view rawMail);

    // The UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD.
    [[nodiscard]] static std::string Utf8Of(std::u16string_view text);
};
