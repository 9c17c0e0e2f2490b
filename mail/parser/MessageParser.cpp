/*
 * Splits each incoming line at its CRs and routes the pieces to the header or, once that is over,
 * to the installed entity or the subclass hooks.
 */
#include "mail/parser/MessageParser.h"

namespace MailParser {

void MessageParser::ParseLine(std::string_view line)
{
    // CRs at either end make no lines of their own: "a\r\rb\r" gives "a", "" and "b". Within the
    // header that empty piece ends it.
    const size_t first = line.find_first_not_of('\r');
    if (first == std::string_view::npos) {
        line = {};
    } else {
        line.remove_prefix(first);
        line = line.substr(0, line.find_last_not_of('\r') + 1);
    }
    // Every inner CR ends a line of its own, even an empty one.
    size_t cr = line.find('\r');
    while (cr != std::string_view::npos) {
        Dispatch(line.substr(0, cr));
        line.remove_prefix(cr + 1);
        cr = line.find('\r');
    }
    Dispatch(line);
}

void MessageParser::Dispatch(std::string_view line)
{
    if (m_headerDone) {
        if (m_entity) {
            m_entity->ProcessLine(line);
        } else {
            OnBodyLine(line);
        }
        return;
    }
    if (line.empty()) {
        m_headerDone = true;
        OnHeaderEnd();
        return;
    }
    (void)m_header.ParseLine(line);
}

void MessageParser::End()
{
    // OnHeaderEnd comes before the end is reported, so an entity installed there still receives
    // End.
    if (!m_headerDone) {
        m_headerDone = true;
        OnHeaderEnd();
    }
    if (m_entity) {
        m_entity->End();
    } else {
        OnBodyEnd();
    }
}

}  // namespace MailParser
