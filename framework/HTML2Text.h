#pragma once
// Turns the HTML of a stored mail into plain text for display: tags go,
// head and style contents are dropped, a "p" element closed by "</p>" gets
// CR LF around its text, line breaks and the blanks after them collapse,
// and the entities that HTMLEntity knows are decoded. An "&" with no ";"
// after it swallows the rest of the input.
//
// The mail keeps its HTML as entity text, its markup written as "&lt;"
// and "&gt;": every input character is decoded once, and a decoded "<"
// opens a tag like a written one. What decodes to text (a mail's own
// "&lt;div&gt;", kept as "&amp;lt;div&amp;gt;") stays text: it is never
// decoded or read as markup again.
//
// One pass with a stack of the open elements: an end tag closes the
// nearest open element of its name (and those opened inside it), or
// nothing when none is open. Time is linear in the input however it nests,
// and memory holds only the output and the open elements' names.
// A converter is used by one thread; any number may run at once.

#include "framework/HTML2TextException.h"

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
