// The web server's TLS listener with a throw-away certificate: pages and
// files over HTTPS, the session cookie marked Secure there, the suites it
// agrees to, and a client that never starts its handshake holding up no
// one else.

#include "framework/net/SSLTCPSocket.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/ThrowAwayCertificate.h"
#include "tests/web/WebServerFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <csignal>
#include <openssl/ssl.h>

using testing::HasSubstr;

namespace {

// Every request here ends long before this unless it hangs.
constexpr int kTimeoutMs = testsupport::kHangGuardMs;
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
        client.SetHandshakeWait(kTimeoutMs);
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

    // True when a client that offers only this TLS 1.2 suite (or, with
    // none given, TLS 1.3) completes the handshake.
    bool HandshakeWith(const char* suite)
    {
        // A refused handshake may close the connection under the client.
        signal(SIGPIPE, SIG_IGN);
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (suite != nullptr) {
            SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
            if (SSL_CTX_set_cipher_list(context, suite) != 1) {
                ADD_FAILURE() << "the client's library does not know " << suite;
            }
        } else {
            SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
        }
        testsupport::UniqueFd socket = testsupport::ConnectTo("127.0.0.1", m_secure.GetListenPort());
        SSL* connection = SSL_new(context);
        SSL_set_fd(connection, socket.Get());
        const bool done = SSL_connect(connection) == 1;
        SSL_free(connection);
        SSL_CTX_free(context);
        return done;
    }

    WebServer m_secure;
};

TEST_F(WebTlsTest, PagesAndFilesAreServedOverTLSWithASecureCookie)
{
    const std::string page = Fetch("GET /Test.srv?x=tls HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_THAT(page, HasSubstr("HTTP/1.1 200 OK\n"));
    EXPECT_THAT(page,
                testing::ContainsRegex("Set-Cookie: sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Strict; Secure\n"));
    EXPECT_THAT(page, HasSubstr("<p>GET x=tls"));

    const std::string file = Fetch("GET /style.css HTTP/1.1\r\n\r\n");
    EXPECT_THAT(file, HasSubstr("Content-Type: text/css\n"));
    EXPECT_THAT(file, HasSubstr("\n\nbody { color: #222; }"));

    // The plain listener's cookie is not Secure.
    EXPECT_THAT(Get("/Test.srv").Header("set-cookie"), testing::EndsWith("SameSite=Strict"));
}

// TLS 1.2 is spoken only with forward-secret AEAD suites.
TEST_F(WebTlsTest, OnlyForwardSecretAeadSuitesAreAgreed)
{
    struct Case {
        const char* suite;
        bool agreed;
    };
    const Case cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"ECDHE-ECDSA-AES128-SHA256", false},
        {"ECDHE-ECDSA-AES256-SHA384", false},
        {"ECDHE-ECDSA-AES128-SHA", false},
        {nullptr, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HandshakeWith(c.suite), c.agreed) << (c.suite != nullptr ? c.suite : "TLS 1.3");
    }
}

TEST_F(WebTlsTest, AClientThatNeverShakesHandsHoldsUpNoOneElse)
{
    testsupport::UniqueFd silent = testsupport::ConnectTo("127.0.0.1", m_secure.GetListenPort());
    ASSERT_TRUE(silent.IsValid());
    EXPECT_THAT(Fetch("GET /style.css HTTP/1.1\r\n\r\n"), HasSubstr("HTTP/1.1 200 OK\n"));
}

}  // namespace
