#include "web/WebCookie.h"

#include "framework/StringUtils.h"

WebCookie::WebCookie(std::string name, std::string value, std::string domain, std::string path, bool secure)
    : m_name(std::move(name)),
      m_value(std::move(value)),
      m_domain(std::move(domain)),
      m_path(std::move(path)),
      m_secure(secure)
{
}

std::string WebCookie::GetHeader() const
{
    std::string line = "Set-Cookie: " + m_name + "=" + m_value;
    if (!m_path.empty()) {
        line += "; path=" + m_path;
    }
    if (!m_domain.empty()) {
        line += "; domain=" + m_domain;
    }
    if (m_httpOnly) {
        line += "; HttpOnly";
    }
    if (!m_sameSite.empty()) {
        line += "; SameSite=" + m_sameSite;
    }
    if (m_secure) {
        line += "; Secure";
    }
    return StripCRLF(line) + "\r\n";
}
