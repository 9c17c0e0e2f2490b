/*
 * Splits a line into trimmed fields at a delimiter, letting a double-quoted field contain the
 * delimiter. With a comma, 1,"a,b",2 gives 1, then a,b, then 2.
 */
#include "framework/DelimiterLine.h"

#include "framework/Trim.h"

DelimiterLine::DelimiterLine(std::string_view line, char delimiter, std::string_view trimCharacters)
{
    Parse(line, delimiter, trimCharacters);
}

void DelimiterLine::AddField(std::string_view text)
{
    m_fields.push_back(Trim(text, kFieldTrim).ToString());
}

void DelimiterLine::Parse(std::string_view line, char delimiter, std::string_view trimCharacters)
{
    if (line.empty()) {
        return;
    }
    m_fields.clear();
    // The views taken below point into this copy, so it must outlive the loop.
    const std::string trimmed = Trim(line, trimCharacters).ToString();
    const std::string_view text(trimmed);
    constexpr size_t npos = std::string_view::npos;

    size_t position = 0;
    while (true) {
        const size_t nextDelimiter = text.find(delimiter, position);
        const size_t quote = text.find('"', position);
        std::string_view field;
        size_t next = npos;
        if (quote != npos && (nextDelimiter == npos || quote < nextDelimiter)) {
            const size_t closing = text.find('"', quote + 1);
            if (closing == npos) {
                // An unclosed quote: the rest of the line is the last field.
                field = text.substr(quote + 1);
            } else {
                field = text.substr(quote + 1, closing - quote - 1);
                // Text between the closing quote and the next delimiter is dropped, as is text
                // before the opening quote: x"a"y,b gives a and b.
                const size_t after = text.find(delimiter, closing + 1);
                next = after == npos ? npos : after + 1;
            }
        } else {
            field = text.substr(position, nextDelimiter == npos ? npos : nextDelimiter - position);
            next = nextDelimiter == npos ? npos : nextDelimiter + 1;
        }
        m_fields.push_back(Trim(field, trimCharacters).ToString());
        if (next == npos) {
            break;
        }
        // May equal the text's length after a trailing delimiter; substr allows that, so "a," ends
        // with an empty field.
        position = next;
    }
}
