#pragma once
// One cookie: those a request carries, and those a response sets with a
// "Set-Cookie" line. A value type.

#include <string>

class WebCookie {
public:
    WebCookie(std::string name, std::string value, std::string domain = "", std::string path = "",
              bool secure = false);

    const std::string& GetName() const { return m_name; }
    const std::string& GetValue() const { return m_value; }

    // Keeps the cookie from page scripts.
    void SetHttpOnly(bool on) { m_httpOnly = on; }
    // "Lax", "Strict" or "" for no SameSite attribute.
    void SetSameSite(std::string value) { m_sameSite = std::move(value); }

    // "Set-Cookie: name=value" with its attributes, ending in CR LF. CR and
    // LF never reach the line.
    std::string GetHeader() const;

private:
    std::string m_name;
    std::string m_value;
    std::string m_domain;
    std::string m_path;
    bool m_secure;
    bool m_httpOnly = false;
    std::string m_sameSite;
};
