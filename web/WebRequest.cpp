#include "web/WebRequest.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPSocket.h"
#include "web/WebConfigure.h"
#include "web/WebException.h"
#include "web/WebSession.h"
#include "web/WebSessionManager.h"

#include <algorithm>

namespace {

constexpr int kBadRequest = 400;
constexpr int kPayloadTooLarge = 413;
constexpr int kNotImplemented = 501;
// More digits than this cannot be a length below any int maximum.
constexpr size_t kMaximumLengthDigits = 10;
constexpr const char* kBlanks = " \t\r\n";

std::string TrimBlanks(const std::string& text)
{
    return Trim(text, kBlanks).ToString();
}

bool IsDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

WebRequest::WebRequest(TCPSocket& connection, bool secure) : m_connection(connection), m_secure(secure)
{
    updateEnvironment();
    const std::string line = m_connection.ReadLine(m_readTimeoutMs);
    if (line.empty()) {
        throw SocketException("WebRequest::WebRequest - no data received");
    }
    fwk::Logger::Log(fwk::kLogDebug, "WebRequest::WebRequest - start request(%s) - %s",
                     m_connection.GetPeerText().c_str(), LoggableLine(line).c_str());
    Document(line);
    ParseMethod(line);
    ParseQueryString(line);
    ReadHeaders();
    ParseHost();
    ApplyDefaultPage();
    ResolveContentType();
    ParseCookies();
    ParseWebSocket();
    ParseContentLength();
    ParseIfNoneMatch();
}

void WebRequest::updateEnvironment()
{
    m_readTimeoutMs = Config::GetInt("webrequest_timeout", 5000);
    m_useSessionId = Config::GetInt("webrequest_use_sessionid", 1) == 1;
    m_maximumContentLength = Config::GetInt("webrequest_max_content_length", kDefaultMaximumContentLength);
    const std::string snifferFile = Config::GetString("webrequest_sniffer_file", "");
    const bool useSniffer = Config::GetInt("webrequest_use_sniffer", 0) == 1 && !snifferFile.empty();
    m_connection.SetSniffer(useSniffer, snifferFile);
}

std::string WebRequest::LoggableLine(const std::string& requestLine)
{
    const size_t query = requestLine.find('?');
    if (query == std::string::npos) {
        return requestLine;
    }
    const size_t end = requestLine.find(' ', query);
    return requestLine.substr(0, query) + (end == std::string::npos ? "" : requestLine.substr(end));
}

void WebRequest::Fail(int code, const std::string& text, bool close)
{
    m_mustClose = m_mustClose || close;
    if (m_failureCode != 0) {
        return;  // the first failure is the one answered
    }
    m_failureCode = code;
    m_failureText = text;
    fwk::Logger::Log(fwk::kLogWarning, "WebRequest::WebRequest - %d - %s", code, text.c_str());
}

void WebRequest::Document(const std::string& line)
{
    const size_t start = line.find('/');
    size_t end = start == std::string::npos ? start : line.find('?', start);
    if (end == std::string::npos && start != std::string::npos) {
        end = line.find(' ', start);
    }
    if (start == std::string::npos || end == std::string::npos) {
        m_document = "/" + WebConfigure::GetDefaultPage("");
        return;
    }
    m_document = line.substr(start, end - start);
}

void WebRequest::ParseMethod(const std::string& line)
{
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) {
        m_method = line.substr(0, blank);
    }
}

void WebRequest::ParseQueryString(const std::string& line)
{
    const size_t query = line.find('?');
    if (query == std::string::npos) {
        return;
    }
    const size_t end = line.find(' ', query);
    try {
        m_parameters.Parse(std::string_view(line).substr(query + 1, end == std::string::npos ? end : end - query - 1));
    } catch (const WebException& e) {
        Fail(e.GetCode(), e.what(), false);
    }
}

void WebRequest::ReadHeaders()
{
    for (size_t count = 0;; ++count) {
        const std::string line = m_connection.ReadLine(m_readTimeoutMs);
        if (line.empty()) {
            return;
        }
        if (count == kMaximumHeaderLines) {
            Fail(kBadRequest, StringFormat("More than %zu header lines", kMaximumHeaderLines).ToString(), true);
            return;
        }
        AddHeader(line);
    }
}

void WebRequest::AddHeader(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return;
    }
    const size_t valueStart = line.find_first_not_of(kBlanks, colon + 1);
    if (valueStart == std::string::npos) {
        return;
    }
    m_headers.emplace(ToLower(line.substr(0, colon)), line.substr(valueStart));
}

void WebRequest::ParseHost()
{
    const std::string value = GetHeader("host");
    m_host = TrimBlanks(value.substr(0, value.find(':')));
}

void WebRequest::ApplyDefaultPage()
{
    if (m_document.empty() || m_document.find('.') == std::string::npos) {
        m_document += WebConfigure::GetDefaultPage(m_host);
    }
}

void WebRequest::ResolveContentType()
{
    if (m_document.empty()) {
        return;
    }
    m_mimeType = WebConfigure::GetDocumentMimeType(m_document, m_extension);
}

void WebRequest::ParseCookies()
{
    const auto header = m_headers.find("cookie");
    if (header != m_headers.end()) {
        const std::string& text = header->second;
        size_t start = 0;
        while (true) {
            const size_t end = text.find(';', start);
            const std::string part = text.substr(start, end == std::string::npos ? end : end - start);
            const size_t equals = part.find('=');
            const std::string name = TrimBlanks(part.substr(0, equals));
            const std::string value = equals == std::string::npos ? "" : TrimBlanks(part.substr(equals + 1));
            m_cookies.emplace(name, WebCookie(name, value));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    // Anything but the form of an id names no session, as an unreadable
    // number named none.
    const std::string id = GetCookie("sessionid", "");
    m_cookieSessionId = WebSession::IsWellFormedId(id) ? id : "";
    m_sessionId = m_cookieSessionId;
}

void WebRequest::ParseWebSocket()
{
    if (GetHeader("upgrade") != "WebSocket" || m_headers.count("sec-websocket-key3") != 0) {
        return;
    }
    m_headers.emplace("sec-websocket-key3", m_connection.ReadExactly(kWebSocketKeyLength, kBodyTimeoutMs));
}

void WebRequest::ParseContentLength()
{
    if (m_mustClose) {
        return;  // the head was not read to its end
    }
    if (m_headers.count("transfer-encoding") != 0) {
        // The body's end cannot be found: the connection cannot go on.
        Fail(kNotImplemented, "Transfer-Encoding is not supported", true);
        return;
    }
    const auto header = m_headers.find("content-length");
    if (header == m_headers.end()) {
        return;
    }
    const std::string value = TrimBlanks(header->second);
    if (!IsDigits(value)) {
        Fail(kBadRequest, "Malformed Content-Length", true);
        return;
    }
    const long long length = value.size() > kMaximumLengthDigits ? -1 : std::stoll(value);
    if (length < 0 || length > m_maximumContentLength) {
        Fail(kPayloadTooLarge,
             StringFormat("Request body larger than %d bytes", m_maximumContentLength).ToString(), true);
        return;
    }
    m_contentLength = static_cast<int>(length);
    ReadBody();
}

void WebRequest::ReadBody()
{
    if (m_contentLength <= 0) {
        return;
    }
    // Only POST and PUT carry a body the pages read; another method's body
    // is read past, so the next request starts where it should.
    const std::string body = m_connection.ReadExactly(static_cast<size_t>(m_contentLength), kBodyTimeoutMs);
    if (m_method != "POST" && m_method != "PUT") {
        return;
    }
    const std::string contentType = GetHeader("content-type");
    if (contentType.find("application/json") != std::string::npos) {
        m_parameters.Set(WebParameters::kJsonData, body);
    } else if (contentType.find("application/x-www-form-urlencoded") != std::string::npos) {
        m_parameters.Set(WebParameters::kRawData, body);
        try {
            m_parameters.Parse(body);
        } catch (const WebException& e) {
            Fail(e.GetCode(), e.what(), false);
        }
    } else if (contentType.substr(0, contentType.find(';')) == "multipart/form-data") {
        m_parameters.Set(WebParameters::kFileData, body);
    }
}

void WebRequest::ParseIfNoneMatch()
{
    m_ifNoneMatch = TrimBlanks(GetHeader("if-none-match"));
}

uint32_t WebRequest::GetPeerAddress() const
{
    return m_connection.GetPeerAddress();
}

std::string WebRequest::GetPeerText() const
{
    return m_connection.GetPeerText();
}

std::string WebRequest::GetHeader(const std::string& name) const
{
    const auto found = m_headers.find(ToLower(name));
    return found == m_headers.end() ? "" : found->second;
}

std::string WebRequest::GetCookie(const std::string& name, const std::string& defaultValue) const
{
    const auto found = m_cookies.find(name);
    return found == m_cookies.end() ? defaultValue : found->second.GetValue();
}

std::string WebRequest::GetParameter(const std::string& name, const std::string& defaultValue) const
{
    return m_parameters.Get(name, defaultValue);
}

int WebRequest::GetIntParameter(const std::string& name, int defaultValue) const
{
    return m_parameters.GetInt(name, defaultValue);
}

void WebRequest::SetParameter(const std::string& name, const std::string& value)
{
    m_parameters.Set(name, value);
}

void WebRequest::RemoveParameter(const std::string& name)
{
    m_parameters.Remove(name);
}

void WebRequest::InitialiseSession()
{
    if (!m_useSessionId) {
        m_sessionId.clear();
        return;
    }
    if (!m_sessionId.empty() && WebSessionManager::SameIP(m_sessionId, GetPeerAddress())) {
        return;
    }
    m_sessionId.clear();
}

bool WebRequest::EnsureSession()
{
    if (!m_sessionId.empty()) {
        return true;
    }
    if (!m_useSessionId) {
        return false;
    }
    const std::string id = WebSessionManager::CreateSession(GetPeerAddress());
    if (WebSessionManager::GetSession(id).IsNull()) {
        return false;
    }
    m_sessionId = id;
    LogNewSession();
    return true;
}

void WebRequest::StartLoginSession()
{
    if (!m_useSessionId) {
        return;
    }
    const std::string renewed = m_sessionId.empty() ? "" : WebSessionManager::RenewSession(m_sessionId, true);
    m_sessionId = renewed.empty() ? WebSessionManager::CreateSession(GetPeerAddress(), true) : renewed;
    if (renewed.empty()) {
        LogNewSession();
    }
}

void WebRequest::LogNewSession() const
{
    fwk::Logger::Log(fwk::kLogDebug, "WebRequest::InitialiseSession - Connected IP(%s)", GetPeerText().c_str());
    const std::string referer = GetHeader("referer");
    if (!referer.empty()) {
        fwk::Logger::Log(fwk::kLogDebug, "WebRequest::InitialiseSession - Referer - %s",
                         referer.substr(0, referer.find('?')).c_str());
    }
    const std::string userAgent = GetHeader("user-agent");
    if (!userAgent.empty()) {
        fwk::Logger::Log(fwk::kLogDebug, "WebRequest::InitialiseSession - UserAgent - %s", userAgent.c_str());
    }
}
