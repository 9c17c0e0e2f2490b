/*
 * Splits an address at its first colon, provided that only letters, digits, '+', '-' and '.' stand
 * before it. Every later step works on the two stored strings, and ToString joins them again.
 */
#include "mail/URI.h"

namespace {

bool IsSchemeUnit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

bool HasLineBreak(std::u16string_view text)
{
    for (const char16_t c : text) {
        if (c == u'\r' || c == u'\n') {
            return true;
        }
    }
    return false;
}

}  // namespace

URI::URI(std::u16string_view text)
{
    Assign(text);
}

void URI::Assign(std::u16string_view text)
{
    m_scheme.clear();
    // Declared outside the block below because view may point into it until the end of the method.
    std::u16string clean;
    std::u16string_view view = text;
    if (HasLineBreak(text)) {
        clean.reserve(text.size());
        for (const char16_t c : text) {
            if (c != u'\r' && c != u'\n') {
                clean += c;
            }
        }
        view = clean;
    }
    for (size_t i = 0; i < view.size(); ++i) {
        char16_t c = view[i];
        if (c == u':') {
            // The scheme is the text before the colon, lower-cased.
            m_scheme.assign(view.substr(0, i));
            for (char16_t& unit : m_scheme) {
                if (unit >= u'A' && unit <= u'Z') {
                    unit = static_cast<char16_t>(unit - u'A' + u'a');
                }
            }
            m_rest.assign(view.substr(i + 1));
            return;
        }
        // Lower-cased for the test only, since IsSchemeUnit knows no capitals.
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (!IsSchemeUnit(c)) {
            break;
        }
    }
    m_rest.assign(view);
}

std::u16string URI::ToString() const
{
    if (m_scheme.empty()) {
        return m_rest;
    }
    return m_scheme + u':' + m_rest;
}

void URI::Resolve(const URI& base)
{
    if (m_scheme.empty()) {
        m_scheme = base.m_scheme;
    }
}

void URI::Clear()
{
    m_scheme.clear();
    m_rest.clear();
}
