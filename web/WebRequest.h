#pragma once
// One HTTP/1.1 request read from a web connection. The constructor reads
// the request line, the header lines and the body, and leaves the method,
// document, host, MIME type and extension, headers, cookies, parameters and
// the session id of the cookie. Bytes that follow the request on the
// connection stay buffered for the next one, so pipelined requests are
// answered in order.
//
// A request that cannot be served (a malformed escape or number, a body
// above webrequest_max_content_length, an unknown transfer coding) is still
// built: GetFailureCode names the error answer, and MustClose tells when
// the connection cannot be read on after it.
//
// Bounds, so that no client can hold a connection or memory for long: the
// head (request line and header lines) is at most kMaximumHeadBytes and
// kMaximumHeaderLines lines (else 431), and must be complete within
// webrequest_timeout of its first byte (else 408); a body is at most the
// bound its connection hands in for the head (by default
// webrequest_max_content_length), else 413, which tells how to send more;
// a client that asks "Expect: 100-continue" is told to send a body it may
// send; a body must arrive
// within webrequest_timeout plus its length at kMinimumBodyRate bytes a
// second (else 408). A NUL byte anywhere in the request (raw or as "%00"
// in a parameter) but in a multipart/form-data body (a file to import,
// which its page reads whole, UTF-16 included, or refuses saying why), two
// different Content-Length values, a folded header
// line, a blank before a header name's colon or a CR in the head anywhere
// but before the LF that ends a line get 400. Each of these closes the
// connection after the answer.
//
// The body is held once: a form's pairs, the slots RawData, JsonData and
// FileData and the views GetParameterView hands out all point into it.
//
// Belongs to the connection thread for one request.

#include "framework/SettingsTable.h"
#include "framework/net/TCPSocket.h"
#include "web/WebCookie.h"
#include "web/WebParameters.h"
#include "web/WebSessionManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class WebRequest {
public:
    static constexpr size_t kMaximumHeaderLines = 100;
    static constexpr size_t kMaximumHeadBytes = 64 * 1024;
    static constexpr long long kMinimumBodyRate = 64 * 1024;
    static constexpr size_t kWebSocketKeyLength = 8;

    // What a request may send as its body: at most bytes; told follows
    // "the most " in the answer to a longer one: whose bound it is, and how
    // to send more.
    struct BodyBound {
        int bytes;
        std::string told;
    };
    // The bound of a request, chosen from its head (who sent it).
    using BodyBoundOf = std::function<BodyBound(const WebRequest& head)>;
    // The bound a setting gives, whose answer names the setting to raise.
    [[nodiscard]] static BodyBound SettingBound(const SettingDef& setting);

    // secure: the connection runs over TLS. Throws SocketException when no
    // request line arrives (the peer closed, or an empty line) or the peer
    // closed before the end of the head,
    // TCPSocketTimeoutException when no byte of a request arrives within
    // webrequest_timeout.
    // A head abandon handle that becomes readable while the head is still
    // arriving ends the read with SocketAbandonedException (a stop: a
    // request whose head has not arrived is no page under way); the body
    // is read to its end whatever it does, unless the body abandon handle
    // becomes readable (a stop that no longer waits for pages under way).
    // boundOf: the body's bound for the head; without one,
    // webrequest_max_content_length.
    explicit WebRequest(TCPSocket& connection, bool secure = false, int headAbandonHandle = Socket::kNoHandle,
                        int bodyAbandonHandle = Socket::kNoHandle, const BodyBoundOf& boundOf = {});
    virtual ~WebRequest() = default;

    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    const std::string& GetMethod() const { return m_method; }
    const std::string& GetDocument() const { return m_document; }
    const std::string& GetContentType() const { return m_mimeType; }
    const std::string& GetExtension() const { return m_extension; }
    const std::string& GetHost() const { return m_host; }
    const std::string& GetIfNoneMatch() const { return m_ifNoneMatch; }
    // The session id: the cookie's until InitialiseSession binds one; empty
    // for none.
    const std::string& GetSessionId() const { return m_sessionId; }
    // The well-formed session id the request's cookie named; "" for none.
    const std::string& GetCookieSessionId() const { return m_cookieSessionId; }
    bool IsSecure() const { return m_secure; }
    uint32_t GetPeerAddress() const;
    std::string GetPeerText() const;
    int GetContentLength() const { return m_contentLength; }

    // Matched without regard to case; "" when absent.
    std::string GetHeader(const std::string& name) const;
    std::string GetCookie(const std::string& name, const std::string& defaultValue) const;
    std::string GetParameter(const std::string& name, const std::string& defaultValue) const;
    // The parameter without a copy, valid while the request lives; empty
    // when absent. For what may be large: an upload ("FileData"), a form's
    // raw text ("RawData").
    [[nodiscard]] std::string_view GetParameterView(std::string_view name) const;
    // The parameter, which the request then no longer names: an upload is
    // handed over without a copy, so a page can give its memory back
    // before the request ends. "" when absent.
    [[nodiscard]] std::string TakeParameter(std::string_view name);
    // The request names the parameter, with any value, the empty one too.
    [[nodiscard]] bool HasParameter(const std::string& name) const;
    void RemoveParameter(const std::string& name);

    // Binds the request to the session of its cookie when that session was
    // made from the same address; else the request has none. No session is
    // made here: a visitor is kept nowhere until he logs in.
    void InitialiseSession();
    // Binds a new session without a login when the request has none; false
    // when sessions are off or the store cannot keep one.
    bool EnsureSession();
    // At login: the bound session gets a new id, or a new session is made,
    // logged in as the account; the answer's cookie carries it. False, with
    // no session bound, when the store cannot keep a new one. room: whom
    // the login may push out when the store is full.
    [[nodiscard]] bool StartLoginSession(const std::string& account,
                                         WebSessionManager::Room room = WebSessionManager::Room::kOwnOnly);

    // 0 for a request that can be served, else the status of its answer.
    int GetFailureCode() const { return m_failureCode; }
    // The bytes of a body refused for its length that the client may still
    // send after the answer.
    size_t GetUnreadBody() const { return m_unreadBody; }
    const std::string& GetFailureText() const { return m_failureText; }
    bool MustClose() const { return m_mustClose; }

    // The time a body of that length has to arrive: the read time-out and
    // its length at kMinimumBodyRate.
    [[nodiscard]] static int BodyTimeMs(size_t length, int readTimeoutMs);

    // The request line as it may be logged: without its query text.
    static std::string LoggableLine(const std::string& requestLine);

private:
    void updateEnvironment();
    void Document(const std::string& line);
    void ParseMethod(const std::string& line);
    void ParseQueryString(const std::string& line);
    // The next line of the head within its bounds; nothing once a bound
    // was broken (the failure is recorded).
    // The request line and the header lines; false when the request ends
    // there (answered with its failure, or nothing to answer).
    bool ReadHead(int abandonHandle);
    std::optional<std::string> ReadHeadLine();
    void ReadHeaders();
    void AddHeader(const std::string& line);
    void ParseHost();
    void ApplyDefaultPage();
    void ResolveContentType();
    void ParseCookies();
    void ParseWebSocket();
    void ParseContentLength(const BodyBoundOf& boundOf);
    // Tells a client that waits with "Expect: 100-continue" to send its body.
    void AcceptBody();
    void ReadBody();
    // length bytes of the body, within its time; nothing once that ran out
    // or a NUL byte came where none may (the failure is recorded).
    enum class Nul { kRefused, kInFile };
    std::optional<std::string> ReadBodyBytes(size_t length, Nul nul = Nul::kRefused);
    void ParseIfNoneMatch();
    void LogNewSession() const;
    void Fail(int code, const std::string& text, bool close);

    TCPSocket& m_connection;
    bool m_secure;
    WebParameters m_parameters;
    std::map<std::string, std::string> m_headers;
    std::multimap<std::string, WebCookie> m_cookies;
    std::string m_sessionId;
    std::string m_cookieSessionId;
    std::string m_document;
    std::string m_mimeType = "text/html";
    std::string m_extension = "html";
    std::string m_method;
    std::string m_host;
    std::string m_ifNoneMatch;
    int m_contentLength = 0;
    int m_readTimeoutMs = 5000;
    int m_bodyAbandonHandle = Socket::kNoHandle;
    TCPSocket::Deadline m_headDeadline;
    size_t m_headBytesLeft = kMaximumHeadBytes;
    bool m_useSessionId = true;
    size_t m_unreadBody = 0;
    int m_failureCode = 0;
    std::string m_failureText;
    bool m_mustClose = false;
};
