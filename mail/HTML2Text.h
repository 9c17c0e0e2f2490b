#pragma once
// Turns HTML (UTF-8) into the plain text a reader shows of it, for the
// display of a stored mail: tags go, head and style contents are dropped,
// a "p" element closed by "</p>" gets CR LF around its text, line breaks
// and the blanks after them collapse, and character references are read
// as a browser reads them (HtmlReference, the one reader of them): what a
// reference gives is text, never markup, and an "&" that starts none is
// text itself.
//
// One pass with a stack of the open elements: an end tag closes the
// nearest open element of its name (and those opened inside it), or
// nothing when none is open. Time is linear in the input however it nests,
// and memory holds only the output and the open elements' names.
// A converter is used by one thread; any number may run at once.

#include "mail/HTML2TextException.h"

#include <string>
#include <string_view>

class HTML2Text {
public:
    // Converts at once. Throws HTML2TextException when the conversion fails.
    explicit HTML2Text(std::string_view html);
    virtual ~HTML2Text() = default;

    const std::string& GetText() const { return m_text; }

private:
    std::string m_text;
};
