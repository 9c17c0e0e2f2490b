#include "mail/URI.h"

namespace {

bool IsSchemeUnit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

}  // namespace

URI::URI(std::u16string_view text)
{
    std::u16string clean;
    clean.reserve(text.size());
    for (const char16_t c : text) {
        if (c != u'\r' && c != u'\n') {
            clean += c;
        }
    }
    std::u16string scheme;
    for (size_t i = 0; i < clean.size(); ++i) {
        char16_t c = clean[i];
        if (c == u':') {
            m_scheme = std::move(scheme);
            m_rest = clean.substr(i + 1);
            return;
        }
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (!IsSchemeUnit(c)) {
            break;
        }
        scheme += c;
    }
    m_rest = std::move(clean);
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
