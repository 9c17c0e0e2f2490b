#pragma once
// A TCP stream that can run through TLS (OpenSSL 3, TLS 1.2 or later), with
// or without encryption per connection.
//
// Server side: one process-wide context, built once by InitialiseSSL(true)
// from PEM files set beforehand (certificate chain, private key unlocked by
// the key password, optional CA list and DH parameters). An accepted
// connection is attached with the TLS flag and SSL_Attach runs the handshake
// before the first read.
// Client side: Connect with TLS uses a second process-wide context that
// verifies the server's certificate (CA list and the system's trusted
// certificates) and its host name; a refused certificate fails the connect.
//
// Handshakes of different connections run in parallel: a peer that never
// speaks delays only its own handshake (each wait for it is bounded).
// The contexts are built on the start-up thread and only read afterwards;
// a socket object belongs to one thread at a time. The key password is never
// logged.

#include "framework/net/TCPSocket.h"

#include <cstdint>
#include <string>

struct ssl_st;

class SSLTCPSocket : public TCPSocket {
public:
    // Longest wait for the peer during one handshake step, unless set.
    static constexpr int kHandshakeWaitMs = 10000;
    // Longest pause before a TLS call that wanted more data is tried again.
    static constexpr int kRetryPauseMs = 100;
    // TLS reads or writes tried at most this often while the library keeps
    // asking for a retry.
    static constexpr int kMaximumRetries = 100;

    SSLTCPSocket(int handle, int timeoutMs);
    // Closes the TCP connection, then frees the TLS object. No TLS close
    // message is sent.
    ~SSLTCPSocket() override;

    // The server's PEM files and key password. Set before InitialiseSSL.
    static void SetCertificateFile(const std::string& path);
    static void SetPrivateKeyFile(const std::string& path);
    static void SetKeyPassword(const std::string& password);
    static void SetCAList(const std::string& path);
    static void SetDHFile(const std::string& path);

    // Builds the server context (server true) or the client context. True
    // when it exists, now or from an earlier call; false when server is true
    // and no certificate file is set. Throws SSLTCPSocketException when a
    // file cannot be read or used; nothing of that context is kept then.
    static bool InitialiseSSL(bool server);
    // Frees both contexts. Only when no TLS socket is left (shutdown, tests).
    static void ReleaseSSL();
    // The library's password callback for the private key: copies the key
    // password with its zero byte when it fits into size bytes, else 0.
    static int password_callback(char* buffer, int size, int rwflag, void* userdata);

    // Takes over an accepted connection, plain.
    void Attach(int handle, uint32_t peerAddress, bool nonBlocking) override;
    // Takes over an accepted connection and records whether it is to use
    // TLS. No TLS traffic yet: SSL_Attach runs the handshake.
    virtual void Attach(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS);
    // The server side of the handshake on a connection attached with TLS.
    // Does nothing for a plain connection or when a TLS object exists.
    // Throws TCPSocketTimeoutException when the peer is silent for
    // the handshake wait, SocketException when the handshake fails.
    virtual void SSL_Attach();
    // The longest wait for the peer during one handshake step from now on.
    void SetHandshakeWait(int milliseconds) { m_handshakeWaitMs = milliseconds; }

    // TCPSocket::Connect, then with useTLS the client handshake with the
    // certificate check. Does nothing when a handle is held. A failed
    // handshake closes the connection.
    void Connect(const std::string& hosts, const std::string& port, bool nonBlocking, int timeoutMs,
                 bool useTLS) override;

    int OnReceive(char* buffer, int length, int timeoutMs) override;
    int OnSend(const char* data, int length, int timeoutMs) override;

    // Judges the result of a TLS call: true = done, false = try again (after
    // a pause of at most kRetryPauseMs that ends when the socket is ready).
    // Throws SocketException when the connection is lost; the TLS object is
    // then freed.
    bool CheckSSL(int result, bool reading);
    // Frees the TLS object.
    void Cleanup();

    bool IsTLS() const { return m_tls; }
    bool HasSession() const { return m_ssl != nullptr; }

protected:
    bool HasBufferedInput() const override;

private:
    void CreateSession(bool server, const char* context);
    void RunHandshake(bool server);
    void VerifyPeerName(const std::string& hosts);
    void PauseForRetry(int error);
    [[noreturn]] void Fail(int result, int error, bool reading, int savedErrno);

    ssl_st* m_ssl = nullptr;
    // What the last retried call wanted: readable or writable.
    bool m_wantRead = true;
    int m_handshakeWaitMs = kHandshakeWaitMs;
};
