#pragma once
// The real program with its web server on 127.0.0.1, a fake MTA, the
// administrator and one mail user ("mary", alias mary@local.test), and a
// browser-like client that keeps its session cookie between requests.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/web/HttpTestClient.h"

#include <cstdint>
#include <string>

namespace testsupport {

constexpr const char* kAdminPassword = "quinzelt";
constexpr const char* kUser = "mary";
constexpr const char* kUserPassword = "mary-secret";
constexpr const char* kLoginFormMark = "name=\"userid\"";

class PageBrowser {
public:
    explicit PageBrowser(uint16_t port) : m_port(port) {}

    HttpAnswer Get(const std::string& path);
    HttpAnswer Post(const std::string& path, const std::string& form);
    HttpAnswer Head(const std::string& path);
    // A file sent as a browser's upload form sends it: multipart form data.
    HttpAnswer Upload(const std::string& path, const std::string& file);
    // Logs in through the login form; true when the answer is not the
    // login page again.
    bool LogIn(const std::string& user, const std::string& password);

private:
    HttpAnswer Exchange(const std::string& head, const std::string& body, const std::string& contentType);

    uint16_t m_port;
    std::string m_session;
};

// Percent-encodes a form value.
std::string FormValue(const std::string& text);

class PageGateway {
public:
    // extra.seed runs after the mail user is added.
    [[nodiscard]] bool Start(GatewaySetup setup = {});
    int Stop() { return m_gateway.Stop(); }

    Gateway& Program() { return m_gateway; }
    FakeSMTPServer& MTA() { return m_mta; }
    PageBrowser Browser() const { return PageBrowser(m_webPort); }
    // A browser logged in as the administrator or as the mail user.
    PageBrowser Admin() const;
    PageBrowser User() const;

private:
    FakeSMTPServer m_mta;
    Gateway m_gateway;
    uint16_t m_webPort = 0;
};

}  // namespace testsupport
