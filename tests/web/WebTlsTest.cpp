// The web server's TLS listener with a throw-away certificate: pages and
// files over HTTPS, the session cookie marked Secure there, and a client
// that never starts its handshake holding up no one else.

#include "framework/net/SSLTCPSocket.h"
#include "tests/support/ThrowAwayCertificate.h"
#include "tests/web/WebServerFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace {

constexpr int kTimeoutMs = 10000;
constexpr const char* kPassword = "tls-test-pass";

class WebTlsTest : public testsupport::WebServerFixture {
protected:
    void SetUp() override
    {
        WebServerFixture::SetUp();
        const auto certificate =
            testsupport::ThrowAwayCertificate::Make(m_dir.Path(), {"localhost"}, {"127.0.0.1"}, kPassword);
        SSLTCPSocket::SetCertificateFile(certificate.certificateFile);
        SSLTCPSocket::SetPrivateKeyFile(certificate.keyFile);
        SSLTCPSocket::SetKeyPassword(kPassword);
        SSLTCPSocket::SetCAList(certificate.certificateFile);
        SSLTCPSocket::SetDHFile(certificate.dhFile);
        ASSERT_TRUE(SSLTCPSocket::InitialiseSSL(true));
        ASSERT_TRUE(m_secure.Start("127.0.0.1", "0", true, false, true));
    }

    void TearDown() override
    {
        m_secure.Destroy();
        WebServerFixture::TearDown();
    }

    // One request over a verified TLS connection; the whole answer.
    std::string Fetch(const std::string& request)
    {
        SSLTCPSocket client(0, kTimeoutMs);
        client.Connect("127.0.0.1", std::to_string(m_secure.GetListenPort()), true, kTimeoutMs, true);
        int sent = 0;
        client.Write(request.data(), static_cast<int>(request.size()), sent, kTimeoutMs);
        std::string head;
        size_t length = 0;
        for (std::string line = client.ReadLine(kTimeoutMs); !line.empty(); line = client.ReadLine(kTimeoutMs)) {
            head += line + "\n";
            if (line.rfind("Content-Length: ", 0) == 0) {
                length = std::stoul(line.substr(16));
            }
        }
        return head + "\n" + client.ReadExactly(length, kTimeoutMs);
    }

    WebServer m_secure;
};

TEST_F(WebTlsTest, PagesAndFilesAreServedOverTLSWithASecureCookie)
{
    const std::string page = Fetch("GET /Test.srv?x=tls HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_THAT(page, HasSubstr("HTTP/1.1 200 OK\n"));
    EXPECT_THAT(page, testing::ContainsRegex("Set-Cookie: sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Lax; Secure\n"));
    EXPECT_THAT(page, HasSubstr("<p>GET x=tls"));

    const std::string file = Fetch("GET /style.css HTTP/1.1\r\n\r\n");
    EXPECT_THAT(file, HasSubstr("Content-Type: text/css\n"));
    EXPECT_THAT(file, HasSubstr("\n\nbody { color: #222; }"));

    // The plain listener's cookie is not Secure.
    EXPECT_THAT(Get("/Test.srv").Header("set-cookie"), testing::EndsWith("SameSite=Lax"));
}

TEST_F(WebTlsTest, AClientThatNeverShakesHandsHoldsUpNoOneElse)
{
    testsupport::UniqueFd silent = testsupport::ConnectTo("127.0.0.1", m_secure.GetListenPort());
    ASSERT_TRUE(silent.IsValid());
    EXPECT_THAT(Fetch("GET /style.css HTTP/1.1\r\n\r\n"), HasSubstr("HTTP/1.1 200 OK\n"));
}

}  // namespace
