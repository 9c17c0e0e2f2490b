#pragma once
// The one form in which the custom filters compare a rule with a mail, so
// that a word typed as a reader shows it meets the mail however the mail
// wrote it: UTF-8 in Unicode's composed form (NFC). Bytes that are not
// well-formed UTF-8 stay as they are. Any character survives, those outside
// the Basic Multilingual Plane included.
//
// Character references ("&ouml;", "&#246;", "&#150;") are read only where
// a reader reads them: in the HTML parts of the body a reader shows, as a
// browser reads them (HtmlReference), and in the rules themselves, whose
// values were typed to meet the mail's entity text; a plain text part or a
// header field shows "&ouml;" as it stands.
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
    // A line of a text rule in the one form, its character references read
    // (once) as a browser reads them.
    [[nodiscard]] static std::string NormaliseRule(std::string rule);
    // The same for a line of a regular expression: a reference to an ASCII
    // character that is no letter or digit becomes that character escaped,
    // so "&#40;" still stands for a parenthesis, not for a group.
    [[nodiscard]] static std::string NormalisePattern(std::string pattern);

    // Header lines (each followed by CR LF) with the RFC 2047 encoded words
    // of each field decoded into UTF-8 by the readers' one reading
    // (DecodeEncodedWordsToUtf8: adjacent words of one charset together,
    // across a fold too, which then joins the two lines); the rest of each
    // field as it came, bare 8-bit text that is not UTF-8 read in the
    // charset the Content-Type field declares, else as ISO-8859-1.
    [[nodiscard]] static std::string ShownHeader(std::string_view headerText);
    // The text parts a reader shows of the mail (header and body lines as
    // received): every plain or HTML part that is no attachment, in mail
    // order, its transfer encoding and charset decoded into UTF-8 (an HTML
    // part's character references read as a browser reads them), each
    // ending in a line end. The mail is split into parts where the
    // composer splits it, in one pass over its lines (MimePartWalk), so a
    // hostile mail costs work in proportion to its size, not its depth.
    [[nodiscard]] static std::string ShownBody(std::string_view rawMail);
};
