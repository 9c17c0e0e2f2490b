#pragma once
// The answer to one WebRequest on the same connection. A content handler or
// page fills its headers and cookies, then sends exactly one of: a page
// (Send, with the ETag test and 304), a redirect (SendRedirect), a file
// download (SendAttachment), an HTML error page or a JSON error object
// (SendError). The response writes
// the whole header block itself: status line, Date, Server, its header
// lines in the byte order of their names (with the framing and type guards
// every answer carries), its cookies (the cookie of a session the request
// began among them), Content-Length.
//
// Belongs to the connection thread for one request.

#include "web/WebCookie.h"

#include <map>
#include <string>
#include <string_view>

class TCPSocket;
class WebRequest;

class WebResponse {
public:
    enum class ErrorForm { kHtml, kJson };

    static constexpr int kWriteTimeoutMs = 60000;
    static constexpr const char* kServerLine = "Server: Fleem http server engine, version 1.1";
    static constexpr const char* kCacheControl = "max-age=3600, must-revalidate";

    WebResponse(const WebRequest& request, TCPSocket& connection);
    virtual ~WebResponse() = default;

    WebResponse(const WebResponse&) = delete;
    WebResponse& operator=(const WebResponse&) = delete;

    // The file of that name under the document root of the request's host;
    // from the file cache only when the request carried If-None-Match. A
    // missing file leaves out as it was.
    void LoadTemplate(const std::string& name, std::string& out) const;

    // A 200 page, or a bare 304 when the request's If-None-Match equals the
    // body's MD5. Pages remove their unfilled placeholders; static files not.
    // A page that removes its placeholders gets its session's token in
    // every "[$Token]" first.
    void Send(const std::string& body, const bool& removeTags);
    // A 200 JSON answer, always typed application/json.
    void SendJson(const std::string& body);
    void SendError(const int& code, const std::string& message, ErrorForm form = ErrorForm::kHtml);
    // 303 to a place of this server (a path the program names, never text
    // from the request): the browser goes there with a GET.
    void SendRedirect(const std::string& location);
    // An XML download; no ETag, no caching, no placeholder removal.
    void SendAttachment(const std::string& body, const std::string& fileName);

    // Sets or replaces a header; CR and LF never reach a header line.
    void SetHeader(const std::string& name, const std::string& value);
    std::string GetHeader(const std::string& name) const;
    void AddCookie(const WebCookie& cookie);
    // The answer announces the end of the connection, and the connection
    // does end after it, whatever the request asked for.
    void EndConnection();
    bool EndsConnection() const { return m_endConnection; }

    void SetCaching(bool on) { m_caching = on; }
    bool IsSent() const { return m_sent; }

    std::string BuildHeader(int length, int code);
    static std::string StatusText(int code);
    // Without unfilled placeholders: first whole id="[$...]" attributes,
    // then "[$...]" tags.
    static std::string RemoveTags(const std::string& text);
    // A text from the request made safe inside an error page or JSON text;
    // JSON writes "<", ">" and "&" as \u escapes too. The HTML form writes
    // "[" as a character reference as well, so an outside text can never
    // read as a template tag ("[$Token]") of the page it is placed into.
    static std::string EscapeHtml(const std::string& text);
    static std::string EscapeJson(const std::string& text);

private:
    void updateEnvironment();
    void SetConnection();
    void CheckCacheControl();
    void SetCacheControl();
    // True when the 304 was sent.
    bool CheckETag(const std::string& body);
    // The body's MD5 in hex, the ETag of a page or file.
    static std::string BodyTag(const std::string& body);
    std::string HeaderLines() const;
    std::string CookieHeaders() const;
    void Write(const std::string& text);
    // Every span from open to the first close after it, left to right.
    static std::string RemoveSpans(const std::string& text, std::string_view open, std::string_view close);

    std::multimap<std::string, WebCookie> m_cookies;
    TCPSocket& m_connection;
    const WebRequest& m_request;
    std::map<std::string, std::string> m_headers;
    int m_keepAliveTimeout = 2;
    int m_keepAliveMax = 100;
    bool m_caching = true;
    bool m_sent = false;
    bool m_endConnection = false;
};
