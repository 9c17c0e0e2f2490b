#pragma once
// Turns the HTML of a stored mail into plain text for display: tags go,
// head and style contents are dropped, a "p" element gets CR LF around it,
// line breaks and the blanks after them collapse, and the entities that
// HTMLEntity knows are decoded. Each outer element's content is converted
// again as a level of its own. Levels are kept on the heap, not the call
// stack, and below kMaxNesting levels the content is only stripped of tags,
// so hostile nesting costs neither the stack nor unbounded time.
// A converter is used by one thread; any number may run at once.

#include "framework/HTML2TextException.h"

#include <string>
#include <string_view>

class HTML2Text {
public:
    // Deeper than any real mail nests; past it an element's content is
    // taken as flat text.
    static constexpr int kMaxNesting = 100;

    // Converts at once. Throws HTML2TextException when the conversion fails.
    explicit HTML2Text(std::string_view html);
    virtual ~HTML2Text() = default;

    const std::string& GetText() const { return m_text; }

private:
    std::string m_text;
};
