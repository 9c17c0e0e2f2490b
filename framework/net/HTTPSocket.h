#pragma once
// A small HTTP/1.1 client, and the socket type of every web-server
// connection (plain or TLS, as SSLTCPSocket). As a client it sends one GET
// or form POST built from a fixed template and reads one response: the
// status line, the header lines into a map (names lower-cased) and a body of
// exactly Content-Length bytes. No redirects, no chunked bodies, no cookies.
// A Content-Length that is negative or larger than kMaximumBodyLength, or a
// header longer than kMaximumHeaderBytes, is refused.
// One object belongs to one thread at a time.

#include "framework/net/SSLTCPSocket.h"

#include <cstddef>
#include <map>
#include <string>

class HTTPSocket : public SSLTCPSocket {
public:
    using Headers = std::multimap<std::string, std::string>;

    // The connect time-out of the one-shot GET.
    static constexpr int kOneShotConnectTimeoutMs = 30000;
    static constexpr int kMaximumBodyLength = 16 * 1024 * 1024;
    static constexpr size_t kMaximumHeaderBytes = 64 * 1024;

    HTTPSocket(int handle, int timeoutMs);
    // The one-shot GET without TLS: connects within kOneShotConnectTimeoutMs,
    // waits at most timeoutMs for each part of the answer; GetBody has the
    // body afterwards. Failures throw out of the constructor.
    HTTPSocket(const std::string& host, const std::string& path, const std::string& port, int timeoutMs);
    ~HTTPSocket() override = default;

    // One request and its response; the body. Connects first unless a
    // connection is held. Throws SocketException (connection),
    // TCPSocketTimeoutException (no answer in time) and std::invalid_argument
    // (a status or length that is not a number).
    std::string Get(const std::string& host, const std::string& path, const std::string& port, int timeoutMs,
                    bool useTLS);
    // A form-encoded POST of body, which the caller has encoded.
    std::string Post(const std::string& host, const std::string& path, const std::string& body,
                     const std::string& port, int timeoutMs, bool useTLS);

    // Reads one response into the fields below; the fields of an earlier
    // response are forgotten first.
    void ReadResponse(int timeoutMs);
    // The status from a line holding "HTTP/1.1" (three digits from its tenth
    // character), while no status was read yet.
    void ParseStatus(const std::string& line);
    // The length from a line holding "Content-Length:" (the digits from its
    // seventeenth character), while no length was read yet.
    void ParseContentLength(const std::string& line);

    std::string GetBody() const { return m_body; }
    // 0 when the response had no HTTP/1.1 status line.
    int GetStatus() const { return m_status; }
    int GetContentLength() const { return m_contentLength; }
    const Headers& GetHeaders() const { return m_headers; }
    int GetRequestTimeout() const { return m_requestTimeoutMs; }

private:
    void SendRequest(const std::string& request, int timeoutMs);
    void AddHeader(const std::string& line);

    int m_contentLength = 0;
    int m_status = 0;
    Headers m_headers;
    int m_requestTimeoutMs;
    std::string m_body;
};
