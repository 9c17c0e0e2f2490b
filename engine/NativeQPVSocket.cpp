#include "engine/NativeQPVSocket.h"

#include "engine/NativeQPVException.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/MD5.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/net/IPAddress.h"
#include "framework/net/SocketException.h"

#include <openssl/rand.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr const char* kProtocolVersion = "QPV/1";
constexpr const char* kChallengePrefix = "auth_challenge ";
constexpr size_t kChallengePrefixLength = 15;
constexpr const char* kNonceCount = "00000001";
constexpr const char* kQop = "auth";
constexpr const char* kMethodAndUri = "QPV:login";
constexpr const char* kReplyStrip = " \n\r\t";
constexpr const char* kLineEnd = "\r\n";
constexpr int kGreetingOk = 200;
constexpr int kUnauthorised = 401;
constexpr const char* kSpamCode = "202";
constexpr const char* kStoredCode = "201";
constexpr const char* kRefusedCode = "409";

// Pieces between blanks; blanks in a row give no empty piece.
std::vector<std::string> Pieces(const std::string& line)
{
    return SplitMinLength(line, ' ', 0);
}

bool SecondPieceIs(const std::vector<std::string>& pieces, const char* code)
{
    return pieces.size() >= 2 && pieces[1] == code;
}

uint32_t RandomNumber()
{
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)) != 1) {
        throw NativeQPVException("NativeQPVSocket::MakeCnonce - no random bytes available");
    }
    return value;
}

}  // namespace

NativeQPVSocket::NativeQPVSocket()
    : TCPSocket(0, kDefaultConnectTimeoutMs),
      m_applicationName(Config::GetApplicationName()),
      m_versionText(Config::GetVersionText())
{
    ReadSettings();
}

void NativeQPVSocket::ReadSettings()
{
    const int version = Config::GetVersion();
    if (version == m_settingsVersion) {
        return;
    }
    SetTimeout(Config::Int(setting::kSocketTimeout));
    m_replyTimeoutMs = Config::Int(setting::kQpvTimeout);
    m_port = Config::Text(setting::kQpvPort);
    // No maker's host by default: an empty list switches the service off.
    const std::string hostList = Config::Text(setting::kQpvUrl);
    if (hostList != m_hostList) {
        ClearHosts();  // resolved again at the next connection
    }
    m_hostList = hostList;
    m_userName = Config::Text(setting::kQpvUsername);
    m_password = Config::Text(setting::kQpvPassword);
    m_settingsVersion = version;
}

void NativeQPVSocket::Connect()
{
    ReadSettings();
    if (HasHandle()) {
        return;
    }
    TCPSocket::Connect(m_hostList, m_port, true, GetTimeout(), false);
    CheckConnectResponse();
    SendLine(std::string("protocol ") + kProtocolVersion + " " + m_hostList + " " +
             ClientIdentification(m_applicationName, m_versionText));
    CheckResponse();
    Login();
}

void NativeQPVSocket::Login()
{
    const std::string challenge = ReadReply();
    if (challenge.compare(0, kChallengePrefixLength, kChallengePrefix) != 0) {
        throw NativeQPVException("Authorisation challenge invalid: " + challenge);
    }
    const std::string nonce = challenge.substr(kChallengePrefixLength);
    const std::string cnonce = MakeCnonce();
    SendLine("auth_response " + m_userName + " " + cnonce + " " +
             DigestResponse(m_userName, m_password, nonce, cnonce));
    CheckResponse();
}

void NativeQPVSocket::Destroy()
{
    // Whatever the old connection left unread must not answer the next one.
    ClearBuffer();
    TCPSocket::Destroy();
}

NativeQPVSocket::Deadline NativeQPVSocket::ReplyDeadline() const
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(m_replyTimeoutMs);
}

std::string NativeQPVSocket::ReadReply()
{
    return ReadReply(ReplyDeadline());
}

std::string NativeQPVSocket::ReadReply(Deadline deadline)
{
    try {
        const std::optional<std::string> line = ReadLineBefore(deadline, kMaximumLineLength);
        if (!line) {
            throw NativeQPVException("NativeQPVSocket::ReadReply - a reply line over " +
                                     std::to_string(kMaximumLineLength) + " bytes");
        }
        return Trim(*line, kLineEnd).ToString();
    } catch (const SocketClosedException&) {
        return {};  // the service closed the connection: no reply
    }
}

void NativeQPVSocket::CheckNamesMail(const std::vector<std::string>& pieces, const Pointer<Email>& mail,
                                     const std::string& line)
{
    if (pieces.empty() || pieces.front() != std::to_string(mail->GetEmailId())) {
        throw NativeQPVException(StringFormat("NativeQPVSocket - a reply for another mail than Email ID(%d): %s",
                                              mail->GetEmailId(), line.c_str())
                                     .ToString());
    }
}

void NativeQPVSocket::SendLine(const std::string& text)
{
    WriteLine(text, m_replyTimeoutMs);
}

int NativeQPVSocket::ExtractHandshakeStatusCode(const std::string& line)
{
    const auto digit = [&](size_t index) { return std::isdigit(static_cast<unsigned char>(line[index])) != 0; };
    if (line.size() < 4 || !digit(0) || !digit(1) || !digit(2) || line[3] != ' ') {
        throw NativeQPVException("invalid QPV handshake line: " + line);
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

void NativeQPVSocket::CheckConnectResponse()
{
    const std::string line = ReadReply();
    if (line.empty()) {
        throw NativeQPVException("NativeQPVSocket::CheckConnectResponse - failed no reply on (" + GetPeerText() + ")");
    }
    if (ExtractHandshakeStatusCode(line) != kGreetingOk) {
        throw NativeQPVException("NativeQPVSocket::CheckConnectResponse - QPV Service not available. " + line);
    }
}

void NativeQPVSocket::CheckResponse()
{
    const std::string line = ReadReply();
    if (line.empty()) {
        throw NativeQPVSocketException("NativeQPVSocket::CheckResponse - failed no reply on (" + GetPeerText() + ")");
    }
    const int code = ExtractHandshakeStatusCode(line);
    if (code == kUnauthorised) {
        throw AuthenticationException("NativeQPVSocket::CheckResponse - Authentication Failed");
    }
    if (code >= 400 && code <= 599) {
        throw NativeQPVException("NativeQPVSocket::CheckResponse - QPV Service not available. " + line);
    }
}

std::string NativeQPVSocket::MakeCnonce()
{
    const uint32_t first = RandomNumber();
    const uint32_t second = RandomNumber();
    return MD5Hex(std::to_string(second) + "_" + std::to_string(first));
}

std::string NativeQPVSocket::DigestResponse(const std::string& user, const std::string& password,
                                            const std::string& nonce, const std::string& cnonce)
{
    const std::string ha1 = MD5Hex(user + ":" + kRealm + ":" + password);
    const std::string ha2 = MD5Hex(kMethodAndUri);
    return MD5Hex(ha1 + ":" + nonce + ":" + kNonceCount + ":" + cnonce + ":" + kQop + ":" + ha2);
}

std::string NativeQPVSocket::ClientIdentification(const std::string& application, const std::string& version)
{
    const std::string plain = application + "; " + version;
    std::string encoded;
    for (const char c : plain) {
        encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return encoded;
}

bool NativeQPVSocket::CheckContent(const Pointer<Email>& mail)
{
    SendLine(std::to_string(mail->GetEmailId()) + " ContentCheck 0 " + mail->GetAnonymizerVersion() + " " +
             mail->GetByteSum() + " " + mail->GetMd5() + " " + mail->GetSignatureVersion() + " " +
             mail->GetSignature());
    // The verdict's lines together within the reply time-out: a service
    // that trickles them must not hold the worker.
    const Deadline deadline = ReplyDeadline();
    const std::string line = ReadReply(deadline);
    if (line.empty()) {
        throw NativeQPVSocketException("NativeQPVSocket::CheckContent - failed no reply on (" + GetPeerText() + ")");
    }
    const std::vector<std::string> pieces = Pieces(line);
    CheckNamesMail(pieces, mail, line);
    if (!SecondPieceIs(pieces, kSpamCode)) {
        return false;
    }
    (void)ReadReply(deadline);  // the verdict's second line carries nothing we use
    return true;
}

int NativeQPVSocket::UploadContent(const Pointer<Email>& mail)
{
    const std::vector<std::string>& lines = mail->GetAnonymisedLines();
    SendLine(std::to_string(mail->GetEmailId()) + " UploadContent " + std::to_string(lines.size()) + " " +
             mail->GetAnonymizerVersion());
    for (const std::string& line : lines) {
        SendLine(line);
    }
    CheckSuccessful(mail);
    return mail->GetEmailId();
}

void NativeQPVSocket::CheckSuccessful(const Pointer<Email>& mail)
{
    const std::string line = Trim(ReadReply(), kReplyStrip).ToString();
    if (line.empty()) {
        throw NativeQPVSocketException("NativeQPVSocket::CheckSuccessful - failed no reply on (" + GetPeerText() + ")");
    }
    const std::vector<std::string> pieces = Pieces(line);
    CheckNamesMail(pieces, mail, line);
    if (SecondPieceIs(pieces, kStoredCode)) {
        return;
    }
    fwk::Logger::Log(fwk::kLogError, "NativeQPVSocket::CheckSuccessful - Reply - %s", line.c_str());
    if (SecondPieceIs(pieces, kRefusedCode)) {
        throw ProblemEmailException(line);
    }
    throw NativeQPVException(StringFormat("NativeQPVSocket::CheckSuccessful - [%s] QPV temporarily unavailable...",
                                          IPToString(GetPeerAddress()).c_str())
                                 .ToString());
}
