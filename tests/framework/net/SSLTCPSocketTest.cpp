/*
 * Runs the TLS socket class as server and as client over loopback, with a certificate made for
 * each fixture test. The server side works on a std::async thread, echoes lines until an exception
 * ends the connection, and hands its outcome back through a future. File names, key password and
 * the SSL set-up are static state that both sides share and that outlives a test. The files
 * therefore have to be set before InitialiseSSL, and the set-up is released before other files are
 * tried.
 */
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/net/HTTPSocket.h"
#include "framework/net/SSLTCPSocket.h"
#include "framework/net/SSLTCPSocketException.h"
#include "framework/net/SocketException.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeHostResolver.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ThrowAwayCertificate.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testsupport::LoopbackListener;
using testsupport::ThrowAwayCertificate;
using testsupport::UniqueFd;

namespace {

// Every read, write and handshake here ends long before it unless it hangs.
constexpr int kTlsTimeoutMs = testsupport::kHangGuardMs;
// Longer than the rest of a test may take: a wait that lasts it was not ended.
constexpr int kNeverEndsMs = 4 * testsupport::kHangGuardMs;
// The key file can be read with this password only, and tests search the log for it to show that
// it is not written there.
constexpr const char* kPassword = "Quiet-Heron-42";

// What the server side of one connection saw.
struct ServerResult {
    // Stays false when SSL_Attach throws, which tells a failed handshake from a connection that
    // ended later.
    bool handshakeDone = false;
    // The type and text of the exception that ended the connection.
    std::string failure;
    std::vector<std::string> lines;
};

// Accepts one connection, runs the TLS handshake and echoes lines as
// "echo:<line>" until the connection ends; tells acceptedSignal, when
// given, once the connection is accepted.
ServerResult ServeOne(LoopbackListener& listener, std::promise<void>* acceptedSignal = nullptr,
                      int handshakeWaitMs = kTlsTimeoutMs)
{
    ServerResult result;
    UniqueFd accepted = listener.Accept(kTlsTimeoutMs);
    // Told before the descriptor is checked, so a waiting test wakes up even when no connection
    // came.
    if (acceptedSignal != nullptr) {
        acceptedSignal->set_value();
    }
    if (!accepted.IsValid()) {
        result.failure = "no connection";
        return result;
    }
    SSLTCPSocket server(0, kTlsTimeoutMs);
    // The guard gives up the descriptor here, so it does not close it a second time. The last
    // argument asks for TLS; a plain attach passes false.
    server.Attach(accepted.Release(), htonl(INADDR_LOOPBACK), true, true);
    // Has to come before SSL_Attach, which runs the handshake this wait limits.
    server.SetHandshakeWait(handshakeWaitMs);
    try {
        server.SSL_Attach();
        result.handshakeDone = true;
        // The loop has no exit of its own: ReadLine or WriteLine throws once the connection ends,
        // and the handlers below turn that into the result.
        while (true) {
            const std::string line = server.ReadLine(kTlsTimeoutMs);
            result.lines.push_back(line);
            server.WriteLine("echo:" + line, kTlsTimeoutMs);
        }
    } catch (const TCPSocketTimeoutException& e) {
        // The prefix tells a test which handler caught the exception. A handler for a base class
        // must not move above one for a class derived from it, or it would catch both.
        result.failure = std::string("timeout: ") + e.what();
    } catch (const SocketException& e) {
        result.failure = std::string("socket: ") + e.what();
    } catch (const StdException& e) {
        result.failure = std::string("other: ") + e.what();
    }
    return result;
}

// Gives each test its own directory, certificate and listener, and puts the static SSL, resolver
// and logger settings back afterwards, since those outlive the fixture.
class SSLTCPSocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        WinsockStartup();
        fwk::Logger::SetSettings(m_dir.Path(), 0, true, true);
        auto resolver = std::make_shared<testsupport::FakeHostResolver>();
        resolver->Add("localhost", {"127.0.0.1"});
        // This name leads to the same server as localhost but is not on the certificate, so a
        // connection to it can fail on the name check alone.
        resolver->Add("wrong.zarn.invalid", {"127.0.0.1"});
        Socket::SetHostResolver(resolver);
        m_certificate = ThrowAwayCertificate::Make(m_dir.Path(), {"localhost"}, {"127.0.0.1"}, kPassword);
    }

    void TearDown() override
    {
        // The set-up goes before the file names are cleared, so the next test starts without
        // either.
        SSLTCPSocket::ReleaseSSL();
        SetFiles("", "", "", "", "");
        Socket::SetHostResolver(nullptr);
        // Takes the logger off the test's directory while m_dir still exists; members are
        // destroyed after TearDown.
        fwk::Logger::SetSettings("", 1, true, true);
    }

    static void SetFiles(const std::string& certificate, const std::string& key, const std::string& password,
                         const std::string& caList, const std::string& dh)
    {
        SSLTCPSocket::SetCertificateFile(certificate);
        SSLTCPSocket::SetPrivateKeyFile(key);
        SSLTCPSocket::SetKeyPassword(password);
        SSLTCPSocket::SetCAList(caList);
        SSLTCPSocket::SetDHFile(dh);
    }

    // The server set up with the throw-away certificate, which clients trust.
    void ConfigureServer()
    {
        // The certificate is self-signed, so the same file also serves as the CA list that makes
        // clients trust it.
        SetFiles(m_certificate.certificateFile, m_certificate.keyFile, kPassword, m_certificate.certificateFile,
                 m_certificate.dhFile);
        ASSERT_TRUE(SSLTCPSocket::InitialiseSSL(true));
    }

    std::string LogText() const
    {
        std::string text;
        for (const std::string& line : testsupport::ReadLines(fwk::LogFile::GetFileName())) {
            text += line + "\n";
        }
        return text;
    }

    testsupport::TempDir m_dir;
    ThrowAwayCertificate m_certificate;
    LoopbackListener m_listener;
};

TEST_F(SSLTCPSocketTest, EchoRoundTripOverTLS)
{
    ConfigureServer();
    // The server needs its own thread because a handshake takes both ends at once: Connect in this
    // thread waits for answers that ServeOne has to send.
    auto served = std::async(std::launch::async, [this] { return ServeOne(m_listener); });
    // Larger than a TLS record and than one read chunk.
    const std::string large(200000, 'z');
    {
        // The client is destroyed at the end of this block, which closes the connection and ends
        // the echo loop. Without that, served.get() would wait until the server's read times out.
        SSLTCPSocket client(0, kTlsTimeoutMs);
        client.SetHandshakeWait(kTlsTimeoutMs);
        client.Connect("localhost", m_listener.PortText(), true, kTlsTimeoutMs, true);
        EXPECT_TRUE(client.IsTLS());
        client.WriteLine("hello", kTlsTimeoutMs);
        EXPECT_EQ(client.ReadLine(kTlsTimeoutMs), "echo:hello");
        client.WriteLine(large, kTlsTimeoutMs);
        EXPECT_EQ(client.ReadLine(kTlsTimeoutMs), "echo:" + large);
    }
    const ServerResult result = served.get();
    EXPECT_TRUE(result.handshakeDone);
    EXPECT_EQ(result.lines, (std::vector<std::string>{"hello", large}));
    // The client left without a TLS close: an error for the reader, never
    // an empty end of data.
    EXPECT_THAT(result.failure, HasSubstr("socket: "));
    EXPECT_THAT(LogText(), HasSubstr("SSLTCPSocket::SSL_Attach - we have data"));
    EXPECT_THAT(LogText(), testing::Not(HasSubstr(kPassword)));
}

// One connection attempt: the name the client asks for, whether the certificate is in its CA list,
// and whether the handshake must succeed.
struct VerifyCase {
    const char* name;
    const char* host;
    bool trusted;
    bool accepted;
};

TEST_F(SSLTCPSocketTest, ClientChecksTheServerCertificateAndName)
{
    const VerifyCase cases[] = {
        {"trusted name", "localhost", true, true},
        {"trusted address", "127.0.0.1", true, true},
        {"name not on the certificate", "wrong.zarn.invalid", true, false},
        {"issuer not trusted", "localhost", false, false},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The set-up of the round before would still hold the old CA list, so it is dropped before
        // the files change.
        SSLTCPSocket::ReleaseSSL();
        // The DH file is left out here, and InitialiseSSL still has to return true.
        SetFiles(m_certificate.certificateFile, m_certificate.keyFile, kPassword,
                 c.trusted ? m_certificate.certificateFile : "", "");
        ASSERT_TRUE(SSLTCPSocket::InitialiseSSL(true));
        auto served = std::async(std::launch::async, [this] { return ServeOne(m_listener); });
        SSLTCPSocket client(0, kTlsTimeoutMs);
        client.SetHandshakeWait(kTlsTimeoutMs);
        if (c.accepted) {
            client.Connect(c.host, m_listener.PortText(), true, kTlsTimeoutMs, true);
            client.WriteLine("ping", kTlsTimeoutMs);
            EXPECT_EQ(client.ReadLine(kTlsTimeoutMs), "echo:ping");
        } else {
            EXPECT_THROW(client.Connect(c.host, m_listener.PortText(), true, kTlsTimeoutMs, true), SocketException);
            // A refused certificate also closes the client's connection, so the caller is not left
            // with an open handle.
            EXPECT_FALSE(client.HasHandle());
        }
        // Ends the echo loop of an accepted connection, so that get() below returns without
        // waiting for a timeout.
        client.Destroy();
        // The server sees a refusal as a failed handshake too, because the client leaves before
        // completing it.
        EXPECT_EQ(served.get().handshakeDone, c.accepted);
    }
    // The log covers all rounds, so both reasons are looked for after the loop: the first comes
    // from the wrong name, the second from the empty CA list.
    EXPECT_THAT(LogText(), HasSubstr("SSLTCPSocket::CheckSSL - peer certificate refused: hostname mismatch"));
    EXPECT_THAT(LogText(), HasSubstr("SSLTCPSocket::CheckSSL - peer certificate refused: self-signed certificate"));
}

// One way to make the set-up fail, with the exact exception text it must lead to. The function
// either changes the copied file names or calls a static setter itself.
struct SetupFailureCase {
    const char* name;
    std::function<void(ThrowAwayCertificate&)> spoil;
    const char* message;
};

TEST_F(SSLTCPSocketTest, UnusableFilesFailTheSetUpAndKeepNothing)
{
    const std::string missing = m_dir.File("missing.pem");
    const SetupFailureCase cases[] = {
        {"certificate missing", [&](ThrowAwayCertificate& c) { c.certificateFile = missing; },
         "SSLTCPSocket::InitialiseSSL - Can't read certificate file"},
        {"key password wrong", [&](ThrowAwayCertificate&) { SSLTCPSocket::SetKeyPassword("not-it"); },
         "SSLTCPSocket::InitialiseSSL - Can't read key file"},
        {"key missing", [&](ThrowAwayCertificate& c) { c.keyFile = missing; },
         "SSLTCPSocket::InitialiseSSL - Can't read key file"},
        {"CA list missing", [&](ThrowAwayCertificate&) { SSLTCPSocket::SetCAList(missing); },
         "SSLTCPSocket::InitialiseSSL - Can't read CA list"},
        {"DH file missing", [&](ThrowAwayCertificate& c) { c.dhFile = missing; },
         "SSLTCPSocket::InitialiseSSL - Couldn't open DH file"},
        {"DH file holds no DH parameters", [&](ThrowAwayCertificate& c) { c.dhFile = c.certificateFile; },
         "SSLTCPSocket::InitialiseSSL - Couldn't set DH parameters"},
    };
    for (const SetupFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ThrowAwayCertificate files = m_certificate;
        SetFiles(files.certificateFile, files.keyFile, kPassword, "", "");
        // The order matters: password and CA list are set before this call and not after it, so a
        // spoiled value stays. The three file names are handed over after it, so changes to the
        // copy take effect.
        c.spoil(files);
        SSLTCPSocket::SetCertificateFile(files.certificateFile);
        SSLTCPSocket::SetPrivateKeyFile(files.keyFile);
        SSLTCPSocket::SetDHFile(files.dhFile);
        try {
            SSLTCPSocket::InitialiseSSL(true);
            ADD_FAILURE() << "no exception";
        } catch (const SSLTCPSocketException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Nothing half-made was kept: the mended files are read again.
        SetFiles(m_certificate.certificateFile, m_certificate.keyFile, kPassword, "", m_certificate.dhFile);
        EXPECT_TRUE(SSLTCPSocket::InitialiseSSL(true));
        // Drops the working set-up again, so the next case has to read its own spoiled files.
        SSLTCPSocket::ReleaseSSL();
    }
    // Neither the right nor the wrong password may reach the log, even though one case fails on
    // reading the key.
    EXPECT_THAT(LogText(), testing::Not(HasSubstr(kPassword)));
    EXPECT_THAT(LogText(), testing::Not(HasSubstr("not-it")));
}

TEST_F(SSLTCPSocketTest, WithoutCertificateThereIsNoTLSUntilOneIsSet)
{
    // A missing certificate setting gives false, whereas a file name that cannot be read throws.
    // SetUp makes the certificate but does not set it.
    EXPECT_FALSE(SSLTCPSocket::InitialiseSSL(true));
    auto served = std::async(std::launch::async, [this] { return ServeOne(m_listener); });
    UniqueFd client = testsupport::ConnectTo("127.0.0.1", m_listener.Port());
    // The attach fails before any TLS data is exchanged, so a plain TCP client is enough here. The
    // prefix shows that the exception is not a SocketException.
    EXPECT_EQ(served.get().failure, "other: SSLTCPSocket::SSL_Attach - SSL_new  NULL");

    // The earlier false must not stick: once the files are set, the assertion inside this call
    // expects the set-up to succeed.
    ConfigureServer();
}

TEST_F(SSLTCPSocketTest, SilentClientDelaysOnlyItsOwnHandshake)
{
    ConfigureServer();
    // Declared before the future of the thread that uses it. That future's destructor waits for
    // the thread, so the promise outlives its last use.
    std::promise<void> silentAccepted;
    std::future<void> silentAcceptedNow = silentAccepted.get_future();
    // A wait too long to end by itself while the other client is served.
    auto silentServed = std::async(std::launch::async, [this, &silentAccepted] {
        return ServeOne(m_listener, &silentAccepted, kNeverEndsMs);
    });
    // Declared after silentServed and so destroyed before it: if an assertion leaves the test
    // early, the connection closes and ends the handshake. Otherwise the future's destructor would
    // wait for the long handshake limit.
    UniqueFd silent = testsupport::ConnectTo("127.0.0.1", m_listener.Port());
    // The silent connection is accepted, and its handshake under way, before
    // the next one is served.
    ASSERT_EQ(silentAcceptedNow.wait_for(std::chrono::milliseconds(kTlsTimeoutMs)), std::future_status::ready);

    auto served = std::async(std::launch::async, [this] { return ServeOne(m_listener); });
    {
        SSLTCPSocket client(0, kTlsTimeoutMs);
        client.SetHandshakeWait(kTlsTimeoutMs);
        client.Connect("localhost", m_listener.PortText(), true, kTlsTimeoutMs, true);
        client.WriteLine("still served", kTlsTimeoutMs);
        EXPECT_EQ(client.ReadLine(kTlsTimeoutMs), "echo:still served");
    }
    EXPECT_TRUE(served.get().handshakeDone);
    // A wait of zero just polls: timeout means the first server is still in its handshake although
    // the second client has been served completely.
    EXPECT_EQ(silentServed.wait_for(0s), std::future_status::timeout) << "the silent handshake ended early";

    // The silent client leaves: its handshake fails without waiting on.
    silent.Reset();
    const ServerResult silentResult = silentServed.get();
    EXPECT_FALSE(silentResult.handshakeDone);
    // The prefix has to be "socket: " and not "timeout: ", which shows that the closed connection
    // ended the handshake and not the wait.
    EXPECT_THAT(silentResult.failure, testing::StartsWith("socket: ")) << silentResult.failure;
}

TEST_F(SSLTCPSocketTest, SilentClientTimesOutAfterTheHandshakeWait)
{
    ConfigureServer();
    auto silentServed = std::async(std::launch::async, [this] { return ServeOne(m_listener, nullptr, 300); });
    // Kept open until the result is in, so the 300 ms limit ends the handshake and not a closed
    // connection.
    UniqueFd silent = testsupport::ConnectTo("127.0.0.1", m_listener.Port());
    const ServerResult silentResult = silentServed.get();
    EXPECT_FALSE(silentResult.handshakeDone);
    EXPECT_THAT(silentResult.failure, HasSubstr("timed out after 300 ms"));
}

TEST_F(SSLTCPSocketTest, PlainTextToTheTLSPortEndsTheHandshake)
{
    ConfigureServer();
    auto served = std::async(std::launch::async, [this] { return ServeOne(m_listener); });
    UniqueFd client = testsupport::ConnectTo("127.0.0.1", m_listener.Port());
    // These bytes are no TLS record, so the handshake fails on the protocol at once and does not
    // wait for more data.
    testsupport::SendText(client.Get(), "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const ServerResult result = served.get();
    EXPECT_FALSE(result.handshakeDone);
    EXPECT_THAT(result.failure, HasSubstr("socket: SSLTCPSocket::CheckSSL"));
    EXPECT_THAT(LogText(), HasSubstr("SSL_ERROR_SSL"));
}

TEST_F(SSLTCPSocketTest, PlainAttachAfterTLSOnTheSameObjectIsPlain)
{
    ConfigureServer();
    // One object takes both connections in turn, which is the point here: nothing of the first
    // one's TLS may carry over to the second.
    SSLTCPSocket server(0, kTlsTimeoutMs);
    {
        // The roles are swapped in this test: the client runs on the other thread and the server
        // in this one.
        auto connected = std::async(std::launch::async, [this] {
            SSLTCPSocket client(0, kTlsTimeoutMs);
            client.SetHandshakeWait(kTlsTimeoutMs);
            client.Connect("localhost", m_listener.PortText(), true, kTlsTimeoutMs, true);
            client.WriteLine("tls", kTlsTimeoutMs);
            return client.ReadLine(kTlsTimeoutMs);
        });
        UniqueFd accepted = m_listener.Accept(kTlsTimeoutMs);
        server.Attach(accepted.Release(), htonl(INADDR_LOOPBACK), true, true);
        server.SetHandshakeWait(kTlsTimeoutMs);
        server.SSL_Attach();
        EXPECT_EQ(server.ReadLine(kTlsTimeoutMs), "tls");
        server.WriteLine("ok", kTlsTimeoutMs);
        EXPECT_EQ(connected.get(), "ok");
    }
    UniqueFd plainClient = testsupport::ConnectTo("127.0.0.1", m_listener.Port());
    UniqueFd accepted = m_listener.Accept(kTlsTimeoutMs);
    // The false asks for a plain connection. If the old session stayed, ReadLine would try to
    // decrypt the plain text sent below.
    server.Attach(accepted.Release(), htonl(INADDR_LOOPBACK), true, false);
    EXPECT_FALSE(server.HasSession());
    testsupport::SendText(plainClient.Get(), "plain\r\n");
    EXPECT_EQ(server.ReadLine(kTlsTimeoutMs), "plain");
}

TEST_F(SSLTCPSocketTest, HTTPSGetReadsTheResponseOverTLS)
{
    ConfigureServer();
    auto served = std::async(std::launch::async, [this] {
        std::vector<std::string> request;
        UniqueFd accepted = m_listener.Accept(kTlsTimeoutMs);
        SSLTCPSocket server(0, kTlsTimeoutMs);
        server.Attach(accepted.Release(), htonl(INADDR_LOOPBACK), true, true);
        server.SetHandshakeWait(kTlsTimeoutMs);
        server.SSL_Attach();
        // The empty line ends the request header. If the client leaves earlier, ReadLine throws
        // and the exception comes out of served.get().
        for (std::string line = server.ReadLine(kTlsTimeoutMs); !line.empty(); line = server.ReadLine(kTlsTimeoutMs)) {
            request.push_back(line);
        }
        // The body has the 4 bytes that Content-Length announces, and WriteLine adds a line end
        // after it. The client has to stop at the length, or the line end would show up in its
        // result.
        server.WriteLine("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsafe", kTlsTimeoutMs);
        return request;
    });
    HTTPSocket client(0, kTlsTimeoutMs);
    client.SetHandshakeWait(kTlsTimeoutMs);
    EXPECT_EQ(client.Get("localhost", "/version.xml", m_listener.PortText(), kTlsTimeoutMs, true), "safe");
    EXPECT_EQ(client.GetStatus(), 200);
    const std::vector<std::string> request = served.get();
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(request.front(), "GET /version.xml HTTP/1.1");
}

TEST(SSLTCPSocketPasswordTest, PasswordIsCopiedOnlyWhenItFits)
{
    const std::string password = "p4ss";
    SSLTCPSocket::SetKeyPassword(password);
    // Five bytes, one more than the password needs, filled with a mark that shows whether anything
    // was written.
    std::vector<char> buffer(password.size() + 1, '#');
    // A size of 4 holds the letters but not the closing zero, so the callback returns 0 and leaves
    // the buffer untouched.
    EXPECT_EQ(SSLTCPSocket::password_callback(buffer.data(), static_cast<int>(password.size()), 0, nullptr), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "#####");
    // With a size of 5 the zero fits as well; the result is the length without it, as OpenSSL
    // expects from a password callback.
    EXPECT_EQ(SSLTCPSocket::password_callback(buffer.data(), static_cast<int>(buffer.size()), 0, nullptr), 4);
    EXPECT_EQ(std::string(buffer.data()), password);
    // The password is static and this test has no fixture to clear it for the tests that follow.
    SSLTCPSocket::SetKeyPassword("");
}

}  // namespace
