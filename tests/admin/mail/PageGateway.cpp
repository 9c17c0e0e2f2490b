/*
 * Builds raw HTTP/1.1 requests for a browser-like client and starts the gateway those requests go
 * to. Every page request passes through one private exchange, which sends the stored session
 * cookie and picks up a new one from the answer, so a login carries over to later requests of the
 * same browser. The gateway has to be started before browsers are made, because starting it picks
 * the web port they copy.
 */
#include "tests/admin/mail/PageGateway.h"

#include "database/UserTable.h"
#include "tests/support/LoopbackSocket.h"

#include <cctype>
#include <cstdio>

namespace testsupport {

namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kBoundary = "----PageBrowserBoundary7";

}  // namespace

// Letters, digits and . - _ pass unchanged; other bytes become % and two hex digits, so a space
// gives %20 and & gives %26.
std::string FormValue(const std::string& text)
{
    std::string encoded;
    // Unsigned, since isalnum is undefined for negative values and %02X must stay at two digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_') {
            encoded += static_cast<char>(c);
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%%%02X", c);
        encoded += hex;
    }
    return encoded;
}

// The head must end in CRLF, as further header lines are appended to it.
HttpAnswer PageBrowser::Exchange(const std::string& head, const std::string& body, const std::string& contentType)
{
    HttpTestClient client(m_port);
    std::string raw = head + "Host: 127.0.0.1\r\n";
    if (!m_session.empty()) {
        raw += "Cookie: sessionid=" + m_session + "\r\n";
    }
    if (!body.empty()) {
        raw += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    HttpAnswer answer = client.Exchange(raw + "\r\n" + body);
    const std::string cookie = answer.Header("set-cookie");
    if (cookie.rfind("sessionid=", 0) == 0) {
        // For "sessionid=abc; Path=/" the semicolon is at 13, so 13 - 10 = 3 characters are kept.
        // Without a semicolon the count is huge and substr takes the rest.
        m_session = cookie.substr(10, cookie.find(';') - 10);
    }
    return answer;
}

HttpAnswer PageBrowser::Get(const std::string& path)
{
    return Exchange("GET " + path + " HTTP/1.1\r\n", "", kFormType);
}

HttpAnswer PageBrowser::Post(const std::string& path, const std::string& form)
{
    return Exchange("POST " + path + " HTTP/1.1\r\n", form, kFormType);
}

HttpAnswer PageBrowser::Head(const std::string& path)
{
    return Exchange("HEAD " + path + " HTTP/1.1\r\n", "", kFormType);
}

HttpAnswer PageBrowser::Upload(const std::string& path, const std::string& file)
{
    // Delimiters in the body are the boundary with two leading dashes, and the last also has two
    // trailing ones; the header names it bare.
    const std::string body = std::string("--") + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"list.xml\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             file + "\r\n--" + kBoundary + "--\r\n";
    return Exchange("POST " + path + " HTTP/1.1\r\n", body, std::string("multipart/form-data; boundary=") + kBoundary);
}

bool PageBrowser::LogIn(const std::string& user, const std::string& password)
{
    const HttpAnswer answer = Post("/Quarantined.srv", "userid=" + FormValue(user) + "&password=" + FormValue(password));
    return answer.status == 200 && answer.body.find(kLoginFormMark) == std::string::npos;
}

bool PageGateway::Start(GatewaySetup setup)
{
    m_webPort = UnusedPort();
    // Appended text, so settings passed in must end with a newline.
    setup.settings += "use_setup_wizard=0\n";
    setup.database.emplace_back("web_hostname", "127.0.0.1");
    setup.database.emplace_back("web_port", std::to_string(m_webPort));
    // Copied first, because the wrapper replaces setup.seed and would otherwise call itself.
    auto seed = setup.seed;
    setup.seed = [seed] {
        (void)UserTable().New(kUser, kUserPassword, "mary@local.test", "mary@local.test", "1");
        if (seed) {
            seed();
        }
    };
    return m_gateway.Start(m_mta.Port(), setup);
}

PageBrowser PageGateway::Admin() const
{
    PageBrowser browser(m_webPort);
    browser.LogIn("admin", kAdminPassword);
    return browser;
}

PageBrowser PageGateway::User() const
{
    PageBrowser browser(m_webPort);
    browser.LogIn(kUser, kUserPassword);
    return browser;
}

}  // namespace testsupport
