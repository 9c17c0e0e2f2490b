/*
 * Finds the first and last kept characters and copies what lies between.
 */
#include "framework/Trim.h"

Trim::Trim(std::string_view text, std::string_view characters)
{
    const size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        // All stripped: the start is the text's length.
        m_start = text.size();
        return;
    }
    const size_t last = text.find_last_not_of(characters);
    m_start = first;
    m_text = std::string(text.substr(first, last - first + 1));
}
