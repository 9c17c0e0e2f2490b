// The cloud protocol client against a fake service that checks its digest
// login, and against scripted peers whose replies are fixed in advance:
// the greeting and login checks, the two commands' replies and the
// exceptions that report each failure.

#include "engine/NativeQPVException.h"
#include "engine/NativeQPVSocket.h"
#include "framework/Config.h"
#include "framework/net/SocketException.h"
#include "mail/Email.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeCloudServer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <sys/socket.h>
#include <thread>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::FakeCloudServer;
using testsupport::LoopbackListener;
using testsupport::UniqueFd;

// Generous: only a guard against a hang.
const std::string kReplyTimeoutMs = std::to_string(testsupport::kHangGuardMs);
const std::vector<std::string> kLoggedIn = {"200 hello", "200 protocol ok", "auth_challenge abc", "200 welcome"};

// Sends all its lines as soon as a client connects, then keeps the
// connection until the client closes it (or, with hangUp, closes it at
// once); what the client sent is kept.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<std::string> lines, bool hangUp = false)
        : m_thread([this, lines, hangUp] {
              UniqueFd peer = m_listener.Accept(testsupport::kHangGuardMs);
              std::string script;
              for (const std::string& line : lines) {
                  script += line + "\r\n";
              }
              testsupport::SendText(peer.Get(), script);
              if (hangUp) {
                  shutdown(peer.Get(), SHUT_WR);
              }
              m_received = testsupport::ReceiveUntilClosed(peer.Get(), testsupport::kHangGuardMs);
          })
    {
    }
    ~ScriptedPeer()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    uint16_t Port() const { return m_listener.Port(); }
    // Waits for the client to close first.
    std::string Received()
    {
        m_thread.join();
        return m_received;
    }

private:
    LoopbackListener m_listener;
    std::string m_received;
    std::thread m_thread;
};

void PointAt(uint16_t port)
{
    Config::Set("qpv_url", "127.0.0.1");
    Config::Set("qpv_port", std::to_string(port));
    Config::Set("qpv_timeout", kReplyTimeoutMs);
    Config::Set("qpv_username", FakeCloudServer::kUser);
    Config::Set("qpv_password", FakeCloudServer::kPassword);
}

// Sets the reply time-out as a reload of the settings file does: a socket
// reads its settings again only after one.
void ReloadWithReplyTimeout(const testsupport::TempDir& dir, uint16_t port, int milliseconds)
{
    const std::string path = dir.File("zarn.conf");
    testsupport::WriteFile(path, "logging=" + dir.Path() + "\nqpv_url=127.0.0.1\nqpv_port=" + std::to_string(port) +
                                     "\nqpv_username=" + FakeCloudServer::kUser +
                                     "\nqpv_password=" + FakeCloudServer::kPassword +
                                     "\nqpv_timeout=" + std::to_string(milliseconds) + "\n");
    setenv("ZARN_SETTINGS", path.c_str(), 1);
    Config::Initialise("zarn", "test");
}

std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

Pointer<Email> MakeMail(const std::string& body = "Our offer of the week, only today.")
{
    auto mail = MakePointer<Email>(true, false, true);
    mail->Create("<a@outside.example>", "<b@local.test>", "offer", "From: a@outside.example\r\nSubject: offer\r\n\r\n",
                 body + "\r\nSecond line of the offer text.\r\n");
    return mail;
}

// The exception's type and message, or "none".
std::string Failure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const AuthenticationException& e) {
        return std::string("AuthenticationException: ") + e.what();
    } catch (const NativeQPVSocketException& e) {
        return std::string("NativeQPVSocketException: ") + e.what();
    } catch (const NativeQPVException& e) {
        return std::string("NativeQPVException: ") + e.what();
    } catch (const ProblemEmailException& e) {
        return std::string("ProblemEmailException: ") + e.what();
    } catch (const StdException& e) {
        return std::string("StdException: ") + e.what();
    }
    return "none";
}

TEST(NativeQPVSocketTest, LogsInWithADigestTheServiceAcceptsAndSendsNothingWhileConnected)
{
    FakeCloudServer service;
    PointAt(service.Port());
    NativeQPVSocket socket;
    socket.Connect();
    socket.Connect();
    EXPECT_FALSE(socket.CheckContent(MakeMail()));
    EXPECT_EQ(service.LoginCount(), 1);
    EXPECT_EQ(service.ConnectionCount(), 1);
    const auto lines = service.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "protocol QPV/1 127.0.0.1 " + NativeQPVSocket::ClientIdentification(
                                                          Config::GetApplicationName(), Config::GetVersionText()));
    EXPECT_THAT(lines[1], StartsWith(std::string("auth_response ") + FakeCloudServer::kUser + " "));
    // Never the password itself.
    EXPECT_THAT(lines[1], testing::Not(HasSubstr(FakeCloudServer::kPassword)));

    // After a close the next use starts again from the greeting.
    socket.Destroy();
    socket.Connect();
    EXPECT_EQ(service.LoginCount(), 2);
    EXPECT_EQ(service.ConnectionCount(), 2);
}

TEST(NativeQPVSocketTest, AWrongPasswordIsRefusedAsAnAuthenticationFailure)
{
    FakeCloudServer service;
    PointAt(service.Port());
    Config::Set("qpv_password", "not the password");
    NativeQPVSocket socket;
    EXPECT_EQ(Failure([&] { socket.Connect(); }),
              "AuthenticationException: NativeQPVSocket::CheckResponse - Authentication Failed");
    EXPECT_EQ(service.FailedLoginCount(), 1);
}

TEST(NativeQPVSocketTest, EachNonceIsFreshAndEveryLoginInputChangesTheResponse)
{
    const std::string first = NativeQPVSocket::MakeCnonce();
    EXPECT_THAT(first, testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_NE(first, NativeQPVSocket::MakeCnonce());

    const std::string base = NativeQPVSocket::DigestResponse("u", "p", "n", "c");
    EXPECT_EQ(base, FakeCloudServer::ExpectedResponse("u", "p", "n", "c"));
    for (const std::string& other :
         {NativeQPVSocket::DigestResponse("v", "p", "n", "c"), NativeQPVSocket::DigestResponse("u", "q", "n", "c"),
          NativeQPVSocket::DigestResponse("u", "p", "m", "c"), NativeQPVSocket::DigestResponse("u", "p", "n", "d")}) {
        EXPECT_NE(other, base);
    }
}

TEST(NativeQPVSocketTest, TheClientIdentificationSendsBlanksAsPercentTwenty)
{
    EXPECT_EQ(NativeQPVSocket::ClientIdentification("zarn", "3.0.0.21 {W}"), "zarn;%203.0.0.21%20{W}");
    EXPECT_EQ(NativeQPVSocket::ClientIdentification("my app", "1"), "my%20app;%201");
}

TEST(NativeQPVSocketTest, GreetingAndLoginRepliesAreCheckedStepByStep)
{
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::string failure;
        bool hangUp = false;  // the peer closes after its script
    };
    const Case cases[] = {
        {"logged in", kLoggedIn, "none"},
        {"greeting 201",
         {"201 busy"},
         "NativeQPVException: NativeQPVSocket::CheckConnectResponse - QPV Service not "
         "available. 201 busy"},
        {"greeting without a blank", {"200"}, "NativeQPVException: invalid QPV handshake line: 200"},
        {"no greeting",
         {},
         "NativeQPVException: NativeQPVSocket::CheckConnectResponse - failed no reply on "
         "(127.0.0.1)",
         true},
        {"announcement 302 is accepted", {"200 hi", "302 moved", "auth_challenge x", "250 ok"}, "none"},
        {"announcement 401",
         {"200 hi", "401 who"},
         "AuthenticationException: NativeQPVSocket::CheckResponse - "
         "Authentication Failed"},
        {"announcement 500",
         {"200 hi", "500 down"},
         "NativeQPVException: NativeQPVSocket::CheckResponse - QPV "
         "Service not available. 500 down"},
        {"no reply to the announcement",
         {"200 hi"},
         "NativeQPVSocketException: NativeQPVSocket::CheckResponse - "
         "failed no reply on (127.0.0.1)",
         true},
        {"challenge in capitals",
         {"200 hi", "200 ok", "AUTH_CHALLENGE x"},
         "NativeQPVException: Authorisation challenge invalid: AUTH_CHALLENGE x"},
        {"short challenge",
         {"200 hi", "200 ok", "auth_challenge"},
         "NativeQPVException: Authorisation challenge invalid: auth_challenge"},
        {"login refused",
         {"200 hi", "200 ok", "auth_challenge x", "401 no"},
         "AuthenticationException: NativeQPVSocket::CheckResponse - Authentication Failed"},
        {"login reply malformed",
         {"200 hi", "200 ok", "auth_challenge x", "ok"},
         "NativeQPVException: invalid QPV handshake line: ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script, c.hangUp);
        PointAt(peer.Port());
        NativeQPVSocket socket;
        EXPECT_EQ(Failure([&] { socket.Connect(); }), c.failure);
        socket.Destroy();
    }
}

// The lines with "{id}" as the mail's id and "{other}" as another.
std::vector<std::string> ForMail(std::vector<std::string> lines, const Pointer<Email>& mail)
{
    const std::string id = std::to_string(mail->GetEmailId());
    const std::string other = std::to_string(mail->GetEmailId() + 1000);
    for (std::string& line : lines) {
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"{id}", id}, {"{other}", other}}) {
            for (size_t at = line.find(token); at != std::string::npos; at = line.find(token, at + value.size())) {
                line.replace(at, token.size(), value);
            }
        }
    }
    return lines;
}

TEST(NativeQPVSocketTest, OnlyASecond202PieceOfThisMailsReplyIsASpamVerdict)
{
    struct Case {
        const char* reply;
        std::string result;
    };
    const Case cases[] = {
        {"{id} 202", "spam"},          {"{id}  202 known spam", "spam"},
        {"{id} 2020", "clean"},        {"{id} 401 who", "clean"},
        {"{id}", "clean"},             {"{id} 500 broken", "clean"},
        // Another mail's verdict decides nothing for this one.
        {"{other} 202 known spam", "another mail's"},
        {"0{id} 202 known spam", "another mail's"},
        {"202 {id}", "another mail's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const Pointer<Email> mail = MakeMail();
        // A check after the verdict shows whether its second line was taken.
        ScriptedPeer peer(With(kLoggedIn, ForMail({c.reply, "{id} 202 second line", "{id} 200 clean"}, mail)));
        PointAt(peer.Port());
        NativeQPVSocket socket;
        socket.Connect();
        if (c.result == "another mail's") {
            EXPECT_EQ(Failure([&] { socket.CheckContent(mail); }),
                      "NativeQPVException: NativeQPVSocket - a reply for another mail than Email ID(" +
                          std::to_string(mail->GetEmailId()) + "): " + ForMail({c.reply}, mail).front());
        } else {
            EXPECT_EQ(socket.CheckContent(mail) ? "spam" : "clean", c.result);
            const bool second = socket.CheckContent(mail);
            EXPECT_EQ(second, c.result == "clean");
        }
        socket.Destroy();
        const std::string sent = peer.Received();
        EXPECT_THAT(sent, HasSubstr(std::to_string(mail->GetEmailId()) + " ContentCheck 0 " +
                                    mail->GetAnonymizerVersion() + " " + mail->GetByteSum() + " " + mail->GetMd5() +
                                    " " + mail->GetSignatureVersion() + " " + mail->GetSignature() + "\r\n"));
    }

    testsupport::TempDir dir;
    ScriptedPeer silent(kLoggedIn);
    PointAt(silent.Port());
    NativeQPVSocket socket;
    socket.Connect();
    // The login ran under the long time-out; the check's reply, which
    // never comes, is waited for under a short one.
    ReloadWithReplyTimeout(dir, silent.Port(), 2000);
    socket.Connect();  // connected: reads its settings again, nothing more
    EXPECT_THROW(socket.CheckContent(MakeMail()), TCPSocketTimeoutException);
}

// A spam verdict sent a byte at a time, each byte well within the reply
// time-out, the whole far past it: the reply time-out bounds the reply.
TEST(NativeQPVSocketTest, AReplyTrickledPastTheReplyTimeOutIsNoReply)
{
    constexpr int kReplyTimeoutMs = 300;
    constexpr auto kByteGap = std::chrono::milliseconds(50);
    const Pointer<Email> mail = MakeMail();
    const std::string id = std::to_string(mail->GetEmailId());
    const std::string verdict = id + " 202 known spam\r\n" + id + " done\r\n";
    LoopbackListener listener;
    std::thread service([&] {
        UniqueFd peer = listener.Accept(testsupport::kHangGuardMs);
        std::string script;
        for (const std::string& line : kLoggedIn) {
            script += line + "\r\n";
        }
        testsupport::SendText(peer.Get(), script);
        testsupport::ReceiveUntil(peer.Get(), mail->GetSignature() + "\r\n", testsupport::kHangGuardMs);
        for (const char byte : verdict) {
            if (!testsupport::SendText(peer.Get(), std::string(1, byte))) {
                break;
            }
            std::this_thread::sleep_for(kByteGap);
        }
        testsupport::ReceiveUntilClosed(peer.Get(), testsupport::kHangGuardMs);
    });
    testsupport::TempDir dir;
    PointAt(listener.Port());
    NativeQPVSocket socket;
    socket.Connect();
    ReloadWithReplyTimeout(dir, listener.Port(), kReplyTimeoutMs);
    socket.Connect();
    static_assert(kByteGap * 20 > std::chrono::milliseconds(kReplyTimeoutMs));
    EXPECT_THROW(socket.CheckContent(mail), TCPSocketTimeoutException);
    socket.Destroy();
    service.join();
}

TEST(NativeQPVSocketTest, UploadRepliesAreStrippedAndCheckedForStoredOrRefused)
{
    struct Case {
        const char* reply;
        std::string failure;
    };
    const Case cases[] = {
        {" \t{id} 201 stored\t ", "none"},
        {"{id} 409 duplicate \r", "ProblemEmailException: {id} 409 duplicate"},
        {"{id} 500 broken",
         "NativeQPVException: NativeQPVSocket::CheckSuccessful - [127.0.0.1] QPV temporarily "
         "unavailable..."},
        {"{id}", "NativeQPVException: NativeQPVSocket::CheckSuccessful - [127.0.0.1] QPV temporarily unavailable..."},
        {"{other} 201 stored", "NativeQPVException: NativeQPVSocket - a reply for another mail than Email ID({id}): "
                               "{other} 201 stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const Pointer<Email> mail = MakeMail();
        ScriptedPeer peer(With(kLoggedIn, ForMail({c.reply}, mail)));
        PointAt(peer.Port());
        NativeQPVSocket socket;
        socket.Connect();
        EXPECT_EQ(Failure([&] { EXPECT_EQ(socket.UploadContent(mail), mail->GetEmailId()); }),
                  ForMail({c.failure}, mail).front());
        socket.Destroy();
        // The count tells the service how many lines follow.
        const auto& lines = mail->GetAnonymisedLines();
        std::string expected = std::to_string(mail->GetEmailId()) + " UploadContent " + std::to_string(lines.size()) +
                               " " + mail->GetAnonymizerVersion() + "\r\n";
        for (const std::string& line : lines) {
            expected += line + "\r\n";
        }
        EXPECT_THAT(peer.Received(), testing::EndsWith(expected));
    }
}

TEST(NativeQPVSocketTest, AConnectionClosedBeforeTheReplyIsNoReply)
{
    const std::vector<std::pair<std::function<void(NativeQPVSocket&)>, std::string>> cases = {
        {[](NativeQPVSocket& socket) { socket.CheckContent(MakeMail()); },
         "NativeQPVSocketException: NativeQPVSocket::CheckContent - failed no reply on (127.0.0.1)"},
        {[](NativeQPVSocket& socket) { socket.UploadContent(MakeMail()); },
         "NativeQPVSocketException: NativeQPVSocket::CheckSuccessful - failed no reply on (127.0.0.1)"},
    };
    for (const auto& [command, failure] : cases) {
        SCOPED_TRACE(failure);
        ScriptedPeer peer(kLoggedIn, true);
        PointAt(peer.Port());
        NativeQPVSocket socket;
        socket.Connect();
        EXPECT_EQ(Failure([&] { command(socket); }), failure);
        socket.Destroy();
    }
}

}  // namespace
