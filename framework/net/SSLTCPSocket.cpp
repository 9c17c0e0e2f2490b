#include "framework/net/SSLTCPSocket.h"

#include "framework/DelimiterLine.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/Mutex.h"
#include "framework/MutexInstance.h"
#include "framework/net/SSLTCPSocketException.h"
#include "framework/net/SocketException.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

namespace {

constexpr const char* kHostTrim = " \t\r\n";
constexpr size_t kErrorTextSize = 256;

struct TLSState {
    // Recursive: the password callback runs inside InitialiseSSL.
    MutexInstance lock;
    std::string certificateFile;
    std::string privateKeyFile;
    std::string keyPassword;
    std::string caList;
    std::string dhFile;
    SSL_CTX* server = nullptr;
    SSL_CTX* client = nullptr;
};

TLSState& State()
{
    static TLSState state;
    return state;
}

// Frees a context on every path unless Keep was called.
class ContextGuard {
public:
    explicit ContextGuard(SSL_CTX* context) : m_context(context) {}
    ~ContextGuard() { SSL_CTX_free(m_context); }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

    SSL_CTX* Get() const { return m_context; }
    SSL_CTX* Keep()
    {
        SSL_CTX* kept = m_context;
        m_context = nullptr;
        return kept;
    }

private:
    SSL_CTX* m_context;
};

// Logs and empties the calling thread's queue of library errors.
void LogErrorQueue(const char* format)
{
    char text[kErrorTextSize];
    while (const unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, text, sizeof(text));
        fwk::Logger::Log(fwk::kLogDebug, format, text);
    }
}

[[noreturn]] void ThrowInitialiseError(const char* what)
{
    LogErrorQueue("SSLTCPSocket::InitialiseSSL - errMessage(%s)");
    throw SSLTCPSocketException(std::string("SSLTCPSocket::InitialiseSSL - ") + what);
}

SSL_CTX* NewContext(const SSL_METHOD* method)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX* context = SSL_CTX_new(method);
    if (context == nullptr) {
        ThrowInitialiseError("SSL_CTX_new  NULL");
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    return context;
}

void LoadCAList(SSL_CTX* context, const std::string& caList)
{
    if (!caList.empty() && SSL_CTX_load_verify_file(context, caList.c_str()) != 1) {
        ThrowInitialiseError("Can't read CA list");
    }
}

void LoadDHParameters(SSL_CTX* context, const std::string& dhFile)
{
    BIO* file = BIO_new_file(dhFile.c_str(), "r");
    if (file == nullptr) {
        ThrowInitialiseError("Couldn't open DH file");
    }
    EVP_PKEY* parameters = PEM_read_bio_Parameters(file, nullptr);
    BIO_free(file);
    // The context owns the parameters only once they were accepted.
    if (parameters == nullptr || !EVP_PKEY_is_a(parameters, "DH") ||
        SSL_CTX_set0_tmp_dh_pkey(context, parameters) != 1) {
        EVP_PKEY_free(parameters);
        ThrowInitialiseError("Couldn't set DH parameters");
    }
}

// TLS 1.2 suites the server offers: forward secret (ECDHE) and
// authenticated encryption (AES-GCM, ChaCha20-Poly1305) only. TLS 1.3
// suites are all of that kind and stay as the library gives them.
constexpr const char* kServerSuites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

SSL_CTX* BuildServerContext(const TLSState& state)
{
    ContextGuard context(NewContext(TLS_server_method()));
    if (SSL_CTX_set_cipher_list(context.Get(), kServerSuites) != 1) {
        ThrowInitialiseError("No cipher suite available");
    }
    SSL_CTX_set_options(context.Get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_use_certificate_chain_file(context.Get(), state.certificateFile.c_str()) != 1) {
        ThrowInitialiseError("Can't read certificate file");
    }
    SSL_CTX_set_default_passwd_cb(context.Get(), SSLTCPSocket::password_callback);
    if (!state.privateKeyFile.empty() &&
        SSL_CTX_use_PrivateKey_file(context.Get(), state.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        ThrowInitialiseError("Can't read key file");
    }
    LoadCAList(context.Get(), state.caList);
    if (!state.dhFile.empty()) {
        LoadDHParameters(context.Get(), state.dhFile);
    }
    return context.Keep();
}

SSL_CTX* BuildClientContext(const TLSState& state)
{
    ContextGuard context(NewContext(TLS_client_method()));
    SSL_CTX_set_verify(context.Get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(context.Get()) != 1) {
        // Only the CA list is trusted then.
        ERR_clear_error();
    }
    LoadCAList(context.Get(), state.caList);
    return context.Keep();
}

bool IsAddressLiteral(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

const char* Direction(bool reading)
{
    return reading ? "Read" : "Write";
}

}  // namespace

SSLTCPSocket::SSLTCPSocket(int handle, int timeoutMs) : TCPSocket(handle, timeoutMs) {}

SSLTCPSocket::~SSLTCPSocket()
{
    try {
        TCPSocket::Destroy();
    } catch (...) {
        // Socket's destructor closes the handle all the same.
    }
    Cleanup();
}

void SSLTCPSocket::SetCertificateFile(const std::string& path)
{
    Mutex lock(State().lock);
    State().certificateFile = path;
}

void SSLTCPSocket::SetPrivateKeyFile(const std::string& path)
{
    Mutex lock(State().lock);
    State().privateKeyFile = path;
}

void SSLTCPSocket::SetKeyPassword(const std::string& password)
{
    Mutex lock(State().lock);
    State().keyPassword = password;
}

void SSLTCPSocket::SetCAList(const std::string& path)
{
    Mutex lock(State().lock);
    State().caList = path;
}

void SSLTCPSocket::SetDHFile(const std::string& path)
{
    Mutex lock(State().lock);
    State().dhFile = path;
}

bool SSLTCPSocket::InitialiseSSL(bool server)
{
    fwk::LogInstance log("SSLTCPSocket::InitialiseSSL", fwk::kLogDebugThread);
    TLSState& state = State();
    Mutex lock(state.lock);
    if (!server) {
        if (state.client == nullptr) {
            state.client = BuildClientContext(state);
        }
        return true;
    }
    if (state.server != nullptr) {
        return true;
    }
    if (state.certificateFile.empty()) {
        return false;
    }
    state.server = BuildServerContext(state);
    return true;
}

void SSLTCPSocket::ReleaseSSL()
{
    TLSState& state = State();
    Mutex lock(state.lock);
    SSL_CTX_free(state.server);
    SSL_CTX_free(state.client);
    state.server = nullptr;
    state.client = nullptr;
}

int SSLTCPSocket::password_callback(char* buffer, int size, int, void*)
{
    fwk::LogInstance log("SSLTCPSocket::password_callback", fwk::kLogDebugThread);
    TLSState& state = State();
    Mutex lock(state.lock);
    const std::string& password = state.keyPassword;
    if (buffer == nullptr || size < 0 || static_cast<size_t>(size) < password.size() + 1) {
        return 0;
    }
    std::memcpy(buffer, password.c_str(), password.size() + 1);
    return static_cast<int>(password.size());
}

void SSLTCPSocket::Attach(int handle, uint32_t peerAddress, bool nonBlocking)
{
    Attach(handle, peerAddress, nonBlocking, false);
}

void SSLTCPSocket::Attach(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS)
{
    // A TLS object of an earlier connection of this object must never run
    // on the new one.
    Cleanup();
    if (!useTLS) {
        TCPSocket::Attach(handle, peerAddress, nonBlocking);
        m_tls = false;
        return;
    }
    fwk::LogInstance log("SSLTCPSocket::Attach", fwk::kLogDebugThread);
    TCPSocket::Attach(handle, peerAddress, nonBlocking);
    m_tls = true;
}

void SSLTCPSocket::SSL_Attach()
{
    if (!m_tls || m_ssl != nullptr) {
        return;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SSLTCPSocket::SSL_Attach - Started");
    CreateSession(true, "SSLTCPSocket::SSL_Attach");
    RunHandshake(true);
}

void SSLTCPSocket::Connect(const std::string& hosts, const std::string& port, bool nonBlocking, int timeoutMs,
                           bool useTLS)
{
    if (HasHandle()) {
        return;
    }
    if (!useTLS) {
        Cleanup();
        TCPSocket::Connect(hosts, port, nonBlocking, timeoutMs, false);
        m_tls = false;
        return;
    }
    fwk::LogInstance log("SSLTCPSocket::Connect", fwk::kLogDebugThread);
    Cleanup();
    TCPSocket::Connect(hosts, port, nonBlocking, timeoutMs, false);
    m_tls = true;
    try {
        InitialiseSSL(false);
        CreateSession(false, "SSLTCPSocket::Connect");
        VerifyPeerName(hosts);
        RunHandshake(false);
    } catch (...) {
        // No half-made TLS stream is left behind: a new Connect starts over.
        Cleanup();
        try {
            Destroy();
        } catch (...) {
            Close();
        }
        throw;
    }
}

void SSLTCPSocket::CreateSession(bool server, const char* context)
{
    ERR_clear_error();
    SSL_CTX* tlsContext = nullptr;
    {
        Mutex lock(State().lock);
        tlsContext = server ? State().server : State().client;
    }
    m_ssl = tlsContext == nullptr ? nullptr : SSL_new(tlsContext);
    if (m_ssl == nullptr) {
        throw SSLTCPSocketException(std::string(context) + " - SSL_new  NULL");
    }
    if (SSL_set_fd(m_ssl, m_handle) == 0) {
        Cleanup();
        throw SSLTCPSocketException(std::string(context) + " - SSL_set_fd  0");
    }
}

void SSLTCPSocket::VerifyPeerName(const std::string& hosts)
{
    // The name the caller asked for: a single name stands for all its
    // addresses; in a list, the entry that answered.
    const DelimiterLine asked(hosts, ';', kHostTrim);
    std::string name = asked.GetFieldCount() > 1 ? m_hosts.GetField(static_cast<size_t>(m_hostIndex))
                       : asked.GetFieldCount() == 1 ? asked.GetField(0)
                                                    : std::string();
    if (name.empty()) {
        name = m_peerText;
    }
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
    int accepted = 0;
    if (IsAddressLiteral(name)) {
        accepted = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.c_str());
    } else {
        accepted = SSL_set1_host(m_ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(m_ssl, name.c_str()) == 1;
    }
    if (accepted != 1) {
        throw SSLTCPSocketException("SSLTCPSocket::Connect - bad host name (" + name + ")");
    }
}

void SSLTCPSocket::RunHandshake(bool server)
{
    while (true) {
        ERR_clear_error();
        const int result = server ? SSL_accept(m_ssl) : SSL_connect(m_ssl);
        if (CheckSSL(result, false)) {
            if (server) {
                fwk::Logger::Log(fwk::kLogDebug, "SSLTCPSocket::SSL_Attach - we have data");
            }
            return;
        }
        if (server) {
            fwk::Logger::Log(fwk::kLogDebug, "SSLTCPSocket::SSL_Attach - performing SelectReadWrite");
        }
        SelectReadWrite(m_readHandle, m_wantRead, m_handshakeWaitMs);
    }
}

bool SSLTCPSocket::CheckSSL(int result, bool reading)
{
    const int savedErrno = errno;
    if (result > 0) {
        return true;
    }
    if (m_ssl == nullptr) {
        Fail(result, SSL_ERROR_SSL, reading, savedErrno);
    }
    const int error = SSL_get_error(m_ssl, result);
    if (result < 0) {
        switch (error) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            PauseForRetry(error);
            return false;
        case SSL_ERROR_SSL:
            fwk::Logger::Log(fwk::kLogDebug, "SSLTCPSocket::CheckSSL - %s, result(%d), SSL_ERROR_SSL",
                             Direction(reading), result);
            LogErrorQueue("SSLTCPSocket::CheckSSL - errMessage(%s)");
            break;
        case SSL_ERROR_SYSCALL:
            fwk::Logger::Log(fwk::kLogDebug, "SSLTCPSocket::CheckSSL - SSL_ERROR_SYSCALL %s, result(%d), error code(%d)",
                             Direction(reading), result, savedErrno);
            break;
        default:
            break;
        }
    } else if (error == SSL_ERROR_ZERO_RETURN && reading) {
        // The peer closed TLS in order: answer its close.
        SSL_shutdown(m_ssl);
    } else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) {
        LogErrorQueue("SSLTCPSocket::CheckSSL - errMessage(%s)");
    }
    Fail(result, error, reading, savedErrno);
}

void SSLTCPSocket::PauseForRetry(int error)
{
    m_wantRead = error == SSL_ERROR_WANT_READ;
    // Retry as soon as the socket is ready, at the latest after the pause.
    WaitReady(m_handle, m_wantRead ? POLLIN : POLLOUT, kRetryPauseMs);
}

void SSLTCPSocket::Fail(int result, int error, bool reading, int savedErrno)
{
    fwk::Logger::Log(fwk::kLogDebug, "SSLTCPSocket::CheckSSL - %s, result(%d), error code(%d)", Direction(reading),
                     result, error);
    if (m_ssl != nullptr) {
        const long verified = SSL_get_verify_result(m_ssl);
        if (verified != X509_V_OK) {
            fwk::Logger::Log(fwk::kLogDebug, "SSLTCPSocket::CheckSSL - peer certificate refused: %s",
                             X509_verify_cert_error_string(verified));
        }
    }
    ERR_clear_error();
    Cleanup();
    if (error == SSL_ERROR_SYSCALL && savedErrno != 0) {
        errno = savedErrno;
        CheckSocketStatus(reading);
    }
    int code = EPROTO;
    if (error == SSL_ERROR_ZERO_RETURN) {
        code = ESHUTDOWN;
    } else if (error == SSL_ERROR_SYSCALL) {
        code = savedErrno != 0 ? savedErrno : ECONNRESET;
    }
    ThrowSocketException("SSLTCPSocket::CheckSSL", code);
}

int SSLTCPSocket::OnReceive(char* buffer, int length, int timeoutMs)
{
    if (!m_tls) {
        return TCPSocket::OnReceive(buffer, length, timeoutMs);
    }
    if (m_ssl == nullptr) {
        ThrowSocketException("SSLTCPSocket::OnReceive - no TLS session", ENOTCONN);
    }
    for (int attempt = 0; attempt < kMaximumRetries; ++attempt) {
        ERR_clear_error();
        const int result = SSL_read(m_ssl, buffer, length);
        if (CheckSSL(result, true)) {
            return result;
        }
    }
    ThrowSocketException("SSLTCPSocket::OnReceive - max retry count - SSL_ERROR_ZERO_RETURN", ETIMEDOUT);
}

int SSLTCPSocket::OnSend(const char* data, int length, int timeoutMs)
{
    if (!m_tls) {
        return TCPSocket::OnSend(data, length, timeoutMs);
    }
    if (m_ssl == nullptr) {
        ThrowSocketException("SSLTCPSocket::OnSend - no TLS session", ENOTCONN);
    }
    for (int attempt = 0; attempt < kMaximumRetries; ++attempt) {
        ERR_clear_error();
        const int result = SSL_write(m_ssl, data, length);
        if (CheckSSL(result, false)) {
            return result;
        }
    }
    ThrowSocketException("SSLTCPSocket::OnSend - max retry count", ETIMEDOUT);
}

void SSLTCPSocket::Cleanup()
{
    fwk::LogInstance log("SSLTCPSocket::Cleanup", fwk::kLogDebugThread);
    if (m_ssl != nullptr) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
}

bool SSLTCPSocket::HasBufferedInput() const
{
    return m_tls && m_ssl != nullptr && SSL_pending(m_ssl) > 0;
}
