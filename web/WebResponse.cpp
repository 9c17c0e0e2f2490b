#include "web/WebResponse.h"

#include "framework/Clock.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/MD5.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/net/TCPSocket.h"
#include "web/PageWork.h"
#include "web/WebConfigure.h"
#include "web/WebRequest.h"
#include "web/WebSessionManager.h"

#include <algorithm>
#include <ctime>

namespace {

constexpr int kOk = 200;
constexpr int kNoContent = 204;
constexpr int kSeeOther = 303;
constexpr int kNotModified = 304;
constexpr const char* kContentType = "Content-Type";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kSessionCookie = "sessionid";
constexpr const char* kTokenTag = "[$Token]";
constexpr const char* kCachedKinds[] = {"image", "css", "javascript", "html", "font"};
// Sent with every answer: no page may be framed by another, no answer is
// read as another type than it says, and the addresses of the pages (whose
// action links carry the session's token) are never told to another site.
constexpr const char* kGuardHeaders[][2] = {
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
};

std::string HttpDate()
{
    const std::time_t now = fwk::Clock::Get().WallSeconds();
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    const size_t length = std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S", &utc);
    return std::string(text, length);
}

}  // namespace

WebResponse::WebResponse(const WebRequest& request, TCPSocket& connection)
    : m_connection(connection), m_request(request)
{
    updateEnvironment();
    if (ToLower(m_request.GetHeader("content-type")) == "application/json") {
        SetHeader(kContentType, kJsonType);
        SetHeader("Access-Control-Allow-Origin", "*");
    } else {
        SetHeader(kContentType, kHtmlType);
    }
    SetConnection();
    CheckCacheControl();
}

void WebResponse::updateEnvironment()
{
    m_keepAliveTimeout = Config::Int(setting::kWebrequestKeepaliveTimeout);
    m_keepAliveMax = Config::Int(setting::kWebrequestKeepaliveMax);
}

void WebResponse::SetConnection()
{
    if (ToLower(m_request.GetHeader("connection")) != "keep-alive" || m_request.MustClose()) {
        EndConnection();
        return;
    }
    SetHeader("Connection", "Keep-Alive");
    SetHeader("Keep-Alive", StringFormat("timeout=%d, max=%d", m_keepAliveTimeout, m_keepAliveMax).ToString());
}

void WebResponse::EndConnection()
{
    SetHeader("Connection", "close");
    m_headers.erase("Keep-Alive");
    m_endConnection = true;
}

void WebResponse::CheckCacheControl()
{
    if (ToLower(m_request.GetHeader("cache-control")) == "no-cache") {
        m_caching = false;
    }
}

void WebResponse::SetCacheControl()
{
    if (!m_caching) {
        return;
    }
    const std::string type = GetHeader(kContentType);
    for (const char* kind : kCachedKinds) {
        if (type.find(kind) != std::string::npos) {
            SetHeader("Cache-Control", kCacheControl);
            return;
        }
    }
}

void WebResponse::LoadTemplate(const std::string& name, std::string& out) const
{
    const std::string path = WebConfigure::GetDocumentRoot(m_request.GetHost()) + name;
    WebConfigure::LoadFile(path, out, !m_request.GetIfNoneMatch().empty());
}

std::string WebResponse::BodyTag(const std::string& body)
{
    // A large body's sum takes its time: a stop that ends the page's work
    // ends it between two pieces.
    constexpr size_t kPiece = 1 << 20;
    MD5 sum;
    for (size_t at = 0; at < body.size(); at += kPiece) {
        PageWork::CheckCut();
        sum.Update(std::string_view(body).substr(at, kPiece));
    }
    return sum.HexDigest();
}

bool WebResponse::CheckETag(const std::string& body)
{
    const std::string tag = BodyTag(body);
    if (m_request.GetIfNoneMatch() == tag) {
        Write(BuildHeader(0, kNotModified));
        return true;
    }
    SetHeader("Access-Control-Allow-Headers", "If-None-Match");
    SetHeader("Access-Control-Expose-Headers", "Etag");
    SetHeader("Etag", tag);
    return false;
}

void WebResponse::Send(const std::string& body, const bool& removeTags)
{
    SetCacheControl();
    // A page's forms and action links carry its session's token.
    const std::string filled =
        removeTags ? ReplaceAll(body, kTokenTag, WebSessionManager::GetToken(m_request.GetSessionId())) : body;
    if (CheckETag(filled)) {
        return;
    }
    const std::string text = removeTags ? RemoveTags(filled) : filled;
    Write(BuildHeader(static_cast<int>(text.size()), kOk) + text);
}

void WebResponse::SendJson(const std::string& body)
{
    SetHeader(kContentType, kJsonType);
    Write(BuildHeader(static_cast<int>(body.size()), kOk) + body);
}

void WebResponse::SendError(const int& code, const std::string& message, ErrorForm form)
{
    const std::string port = Config::Text(setting::kFileWebPort);
    const std::string phrase = StatusText(code);
    std::string body;
    if (form == ErrorForm::kJson) {
        SetHeader(kContentType, kJsonType);
        fwk::Logger::Log(fwk::kLogWarning, "WebResponse::SendError - %s", message.c_str());
        body = "{\"errorCode\":" + std::to_string(code) + ", \"message\":\"" + EscapeJson(phrase) +
               "\", \"userMessage\":\"" + EscapeJson(message) + "\", \"productName\":\"" +
               EscapeJson(Config::GetApplicationName()) + "\", \"productVersion\":\"" +
               EscapeJson(Config::GetVersionText()) + "\", \"webPort\":\"" + EscapeJson(port) + "\"}";
    } else {
        fwk::Logger::Log(fwk::kLogWarning, "WebResponse::SendError - httpError(%d), httpMessage(%s), userMessage(%s)",
                         code, phrase.c_str(), message.c_str());
        const std::string title = std::to_string(code) + " " + phrase;
        body = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<HTML>\n\t<HEAD>\n\t\t<TITLE>" + title +
               "</title>\n\t</HEAD>\n\t<BODY><H1>" + title + "</H1>" + message + "<P><HR><ADDRESS>" +
               Config::GetApplicationName() + "/" + Config::GetVersionText() + " at www Port " + EscapeHtml(port) +
               "</ADDRESS></BODY>\n</HTML>\r\n";
    }
    Write(BuildHeader(static_cast<int>(body.size()), code) + body);
}

void WebResponse::SendRedirect(const std::string& location)
{
    SetHeader("Location", location);
    // For a client that does not follow it: the same place as a link.
    const std::string body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                             StatusText(kSeeOther) + "</title></head>\n<body><p><a href=\"" + EscapeHtml(location) +
                             "\">Continue</a></p></body></html>\n";
    Write(BuildHeader(static_cast<int>(body.size()), kSeeOther) + body);
}

void WebResponse::SendAttachment(const std::string& body, const std::string& fileName)
{
    SetHeader(kContentType, "application/x-xml");
    SetHeader("Content-Disposition", "attachment; filename=" + fileName);
    Write(BuildHeader(static_cast<int>(body.size()), kOk) + body);
}

void WebResponse::SetHeader(const std::string& name, const std::string& value)
{
    m_headers[StripCRLF(name)] = StripCRLF(value);
}

std::string WebResponse::GetHeader(const std::string& name) const
{
    const auto found = m_headers.find(name);
    return found == m_headers.end() ? "" : found->second;
}

void WebResponse::AddCookie(const WebCookie& cookie)
{
    m_cookies.emplace(cookie.GetName(), cookie);
}

std::string WebResponse::BuildHeader(int length, int code)
{
    // Only a session this request began is announced: an answer never
    // replaces the cookie a browser already holds with one it did not ask for.
    const std::string& session = m_request.GetSessionId();
    if (!session.empty() && session != m_request.GetCookieSessionId() && m_cookies.count(kSessionCookie) == 0) {
        WebCookie cookie(kSessionCookie, session, "", "", m_request.IsSecure());
        cookie.SetHttpOnly(true);
        cookie.SetSameSite("Strict");
        AddCookie(cookie);
    }
    for (const auto& [name, value] : kGuardHeaders) {
        if (m_headers.count(name) == 0) {
            m_headers[name] = value;
        }
    }
    std::string header = "HTTP/1.1 " + std::to_string(code) + " " + StatusText(code) + "\r\n";
    header += "Date: " + HttpDate() + " GMT\r\n";
    header += kServerLine;
    header += "\r\n";
    header += HeaderLines();
    header += CookieHeaders();
    if (code != kNotModified && code != kNoContent) {
        header += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    header += "\r\n";
    return header;
}

std::string WebResponse::HeaderLines() const
{
    std::string lines;
    for (const auto& [name, value] : m_headers) {
        lines += name + ": " + value + "\r\n";
    }
    return lines;
}

std::string WebResponse::CookieHeaders() const
{
    std::string lines;
    for (const auto& [name, cookie] : m_cookies) {
        lines += cookie.GetHeader();
    }
    return lines;
}

void WebResponse::Write(const std::string& text)
{
    m_sent = true;
    PageWork::SetStep(PageWork::Step::kWriting);
    int sent = 0;
    m_connection.Write(text.data(), static_cast<int>(text.size()), sent, kWriteTimeoutMs);
}

std::string WebResponse::StatusText(int code)
{
    switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 449: return "Retry with";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "unknown error message";
    }
}

std::string WebResponse::RemoveSpans(const std::string& text, std::string_view open, std::string_view close)
{
    std::string result;
    size_t position = 0;
    while (true) {
        const size_t start = text.find(open, position);
        const size_t end = start == std::string::npos ? start : text.find(close, start);
        if (end == std::string::npos) {
            break;  // an opening without its close is left in place, and so is all after it
        }
        result.append(text, position, start - position);
        position = end + close.size();
    }
    result.append(text, position, std::string::npos);
    return result;
}

std::string WebResponse::RemoveTags(const std::string& text)
{
    // Whole id attributes first, so their quotes go with them.
    return RemoveSpans(RemoveSpans(text, "id=\"[$", "]\""), "[$", "]");
}

std::string WebResponse::EscapeHtml(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        // A "[" could open a placeholder ("[$Token]") that the page fills later.
        case '[': escaped += "&#91;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string WebResponse::EscapeJson(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            // Markup characters too, so no answer can be read as a page.
            escaped += StringFormat("\\u%04x", byte).ToString();
        } else {
            escaped += c;
        }
    }
    return escaped;
}
