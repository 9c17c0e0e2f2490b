#include "web/WebRequest.h"

#include "framework/net/AbandonedBy.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPSocket.h"
#include "web/PageWork.h"
#include "web/WebConfigure.h"
#include "web/WebException.h"
#include "web/WebSession.h"
#include "web/WebSessionManager.h"

#include <algorithm>
#include <limits>
#include <cctype>
#include <string_view>

namespace {

constexpr int kBadRequest = 400;
constexpr int kRequestTimeout = 408;
constexpr int kPayloadTooLarge = 413;
constexpr int kHeadTooLarge = 431;
constexpr int kNotImplemented = 501;
// What a line costs of the head's bound besides its text: CR LF.
constexpr size_t kLineEndBytes = 2;
constexpr long long kMillisecondsPerSecond = 1000;
constexpr const char* kNulText = "NUL byte in the request";
constexpr const char* kBareCrText = "Bare CR in the request head";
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

bool IsTokenChar(char c)
{
    static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) != 0 || kTokenMarks.find(c) != std::string_view::npos;
}

bool IsTargetChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x7f;
}

// method SP request-target SP HTTP-version, nothing else: a reader that
// took other forms would see a request where a proxy before it saw none.
bool IsRequestLine(std::string_view line)
{
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    static constexpr std::string_view kVersionStart = "HTTP/1.";
    return !method.empty() && std::all_of(method.begin(), method.end(), IsTokenChar) && !target.empty() &&
           std::all_of(target.begin(), target.end(), IsTargetChar) && version.size() == kVersionStart.size() + 1 &&
           version.substr(0, kVersionStart.size()) == kVersionStart &&
           std::isdigit(static_cast<unsigned char>(version.back())) != 0;
}

}  // namespace

WebRequest::WebRequest(TCPSocket& connection, bool secure, int headAbandonHandle, int bodyAbandonHandle,
                       const BodyBoundOf& boundOf)
    : m_connection(connection), m_secure(secure), m_bodyAbandonHandle(bodyAbandonHandle)
{
    updateEnvironment();
    if (!ReadHead(headAbandonHandle)) {
        return;
    }
    ParseHost();
    ApplyDefaultPage();
    ResolveContentType();
    ParseCookies();
    ParseWebSocket();
    ParseContentLength(boundOf);
    ParseIfNoneMatch();
}

bool WebRequest::ReadHead(int abandonHandle)
{
    const AbandonedBy head(m_connection, abandonHandle);
    if (!m_connection.WaitForInput(m_readTimeoutMs)) {
        throw SocketException("WebRequest::WebRequest - no data received");
    }
    // From its first byte on, the head has one time limit as a whole: a
    // client that sends a byte now and then cannot hold the connection.
    m_headDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_readTimeoutMs);
    const std::optional<std::string> line = ReadHeadLine();
    if (!line) {
        return false;
    }
    if (line->empty()) {
        throw SocketException("WebRequest::WebRequest - no data received");
    }
    fwk::Logger::Log(fwk::kLogDebug, "WebRequest::WebRequest - start request(%s) - %s",
                     m_connection.GetPeerText().c_str(), LoggableLine(*line).c_str());
    PageWork::SetLine(LoggableLine(*line));
    if (!IsRequestLine(*line)) {
        Fail(kBadRequest, "Malformed request line", true);
        return false;
    }
    Document(*line);
    ParseMethod(*line);
    ParseQueryString(*line);
    ReadHeaders();
    return true;
}

void WebRequest::updateEnvironment()
{
    m_readTimeoutMs = Config::Int(setting::kWebrequestTimeout);
    m_useSessionId = Config::Flag(setting::kWebrequestUseSessionid);
    const std::string snifferFile = Config::Text(setting::kWebrequestSnifferFile);
    const bool useSniffer = Config::Flag(setting::kWebrequestUseSniffer) && !snifferFile.empty();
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
        Fail(e.GetCode(), e.what(), e.ClosesConnection());
    }
}

std::optional<std::string> WebRequest::ReadHeadLine()
{
    std::optional<std::string> line;
    try {
        line = m_connection.ReadLineBefore(m_headDeadline, m_headBytesLeft);
    } catch (const SocketClosedException& e) {
        // A head the client cut short is no request: nothing to answer.
        throw SocketException(std::string("WebRequest::WebRequest - ") + e.what());
    } catch (const TCPSocketTimeoutException&) {
        Fail(kRequestTimeout, StringFormat("Request head not complete within %d ms", m_readTimeoutMs).ToString(),
             true);
        return std::nullopt;
    }
    if (!line) {
        Fail(kHeadTooLarge, StringFormat("Request head larger than %zu bytes", kMaximumHeadBytes).ToString(), true);
        return std::nullopt;
    }
    m_headBytesLeft -= std::min(m_headBytesLeft, line->size() + kLineEndBytes);
    if (line->find('\0') != std::string::npos) {
        Fail(kBadRequest, kNulText, true);
        return std::nullopt;
    }
    // A CR outside the line end would end a line for one reader and not for
    // another: a second request could hide behind it.
    if (line->find('\r') != std::string::npos) {
        Fail(kBadRequest, kBareCrText, true);
        return std::nullopt;
    }
    return line;
}

void WebRequest::ReadHeaders()
{
    for (size_t count = 0; !m_mustClose; ++count) {
        const std::optional<std::string> line = ReadHeadLine();
        if (!line || line->empty()) {
            return;
        }
        if (count == kMaximumHeaderLines) {
            Fail(kHeadTooLarge, StringFormat("More than %zu header lines", kMaximumHeaderLines).ToString(), true);
            return;
        }
        // A folded line could be read as a header of its own by one reader
        // and as part of the last by another.
        if (line->front() == ' ' || line->front() == '\t') {
            Fail(kBadRequest, "Folded header line", true);
            return;
        }
        AddHeader(*line);
    }
}

void WebRequest::AddHeader(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return;
    }
    const std::string name = ToLower(line.substr(0, colon));
    if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        // "Content-Length :" is a length to one reader and nothing to another.
        Fail(kBadRequest, "Blank before a header name's colon", true);
        return;
    }
    const size_t valueStart = line.find_first_not_of(kBlanks, colon + 1);
    // An empty length or coding still frames the body: it is invalid, not
    // absent, so a later line cannot take its place.
    const bool frames = name == "content-length" || name == "transfer-encoding";
    if (valueStart == std::string::npos && !frames) {
        return;
    }
    const std::string value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
    const auto held = m_headers.find(name);
    if (held == m_headers.end()) {
        m_headers.emplace(name, value);
        return;
    }
    // The first header of a name counts; two lengths that differ leave the
    // body's end in doubt.
    if (name == "content-length" && TrimBlanks(held->second) != TrimBlanks(value)) {
        Fail(kBadRequest, "Two different Content-Length values", true);
    }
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
    if (m_mustClose || GetHeader("upgrade") != "WebSocket" || m_headers.count("sec-websocket-key3") != 0) {
        return;
    }
    const std::optional<std::string> key = ReadBodyBytes(kWebSocketKeyLength);
    if (key) {
        m_headers.emplace("sec-websocket-key3", *key);
    }
}

int WebRequest::BodyTimeMs(size_t length, int readTimeoutMs)
{
    const long long most = std::numeric_limits<int>::max();
    const long long bodyMs = static_cast<long long>(std::min<size_t>(length, most)) * kMillisecondsPerSecond /
                             kMinimumBodyRate;
    return static_cast<int>(std::min(most, readTimeoutMs + bodyMs));
}

std::optional<std::string> WebRequest::ReadBodyBytes(size_t length, Nul nul)
{
    const long long allowedMs = BodyTimeMs(length, m_readTimeoutMs);
    std::string bytes;
    const AbandonedBy body(m_connection, m_bodyAbandonHandle);
    try {
        bytes = m_connection.ReadExactlyBefore(
            length, std::chrono::steady_clock::now() + std::chrono::milliseconds(allowedMs));
    } catch (const TCPSocketTimeoutException&) {
        Fail(kRequestTimeout, StringFormat("Request body not complete within %lld ms", allowedMs).ToString(), true);
        return std::nullopt;
    }
    if (nul == Nul::kRefused && bytes.find('\0') != std::string::npos) {
        Fail(kBadRequest, kNulText, true);
        return std::nullopt;
    }
    return bytes;
}

WebRequest::BodyBound WebRequest::SettingBound(const SettingDef& setting)
{
    const std::string name(setting.name);
    return {Config::Int(setting),
            name + " lets it send: raise " + name + " in the settings file, then start the program again"};
}

void WebRequest::ParseContentLength(const BodyBoundOf& boundOf)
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
    // Leading zeros add nothing to the length.
    const std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
    const long long length = digits.size() > kMaximumLengthDigits ? -1 : std::stoll(digits);
    const BodyBound bound = boundOf ? boundOf(*this) : SettingBound(setting::kWebrequestMaxContentLength);
    if (length < 0 || length > bound.bytes) {
        Fail(kPayloadTooLarge,
             StringFormat("The request's body (%s bytes) is larger than %d bytes, the most %s",
                          digits.size() > kMaximumLengthDigits ? "more than 2147483647" : digits.c_str(), bound.bytes,
                          bound.told.c_str())
                 .ToString(),
             true);
        // Read past, so the client reads the answer rather than a reset.
        m_unreadBody = length < 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(length);
        return;
    }
    m_contentLength = static_cast<int>(length);
    AcceptBody();
    ReadBody();
}

void WebRequest::AcceptBody()
{
    // A client that asks first sends its body only once told to.
    if (m_contentLength > 0 && ToLower(TrimBlanks(GetHeader("expect"))) == "100-continue") {
        int sent = 0;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        m_connection.Write(kContinue.data(), static_cast<int>(kContinue.size()), sent, m_readTimeoutMs);
    }
}

void WebRequest::ReadBody()
{
    if (m_contentLength <= 0) {
        return;
    }
    PageWork::SetStep(PageWork::Step::kBody);
    // Only POST and PUT carry a body the pages read; another method's body
    // is read past, so the next request starts where it should.
    const std::string contentType = GetHeader("content-type");
    const bool file = contentType.substr(0, contentType.find(';')) == "multipart/form-data";
    const bool taken = m_method == "POST" || m_method == "PUT";
    std::optional<std::string> read =
        ReadBodyBytes(static_cast<size_t>(m_contentLength), file && taken ? Nul::kInFile : Nul::kRefused);
    if (!read || !taken) {
        return;
    }
    // Held once, by the parameters: no slot or pair is a copy of it. A
    // file's body (which alone may hold NUL bytes) lands in no other slot.
    if (file) {
        m_parameters.Set(WebParameters::kFileData, std::move(*read));
    } else if (contentType.find("application/json") != std::string::npos) {
        m_parameters.Set(WebParameters::kJsonData, std::move(*read));
    } else if (contentType.find("application/x-www-form-urlencoded") != std::string::npos) {
        try {
            m_parameters.ParseForm(std::move(*read));
        } catch (const WebException& e) {
            Fail(e.GetCode(), e.what(), e.ClosesConnection());
        }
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

std::string_view WebRequest::GetParameterView(std::string_view name) const
{
    return m_parameters.View(name).value_or(std::string_view());
}

std::string WebRequest::TakeParameter(std::string_view name)
{
    return m_parameters.Take(name).value_or(std::string());
}

bool WebRequest::HasParameter(const std::string& name) const
{
    return m_parameters.Has(name);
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

bool WebRequest::StartLoginSession(const std::string& account, WebSessionManager::Room room)
{
    if (!m_useSessionId) {
        return true;
    }
    const std::string renewed =
        m_sessionId.empty() ? "" : WebSessionManager::RenewSession(m_sessionId, account, room);
    m_sessionId = renewed.empty() ? WebSessionManager::CreateSession(GetPeerAddress(), account, room) : renewed;
    if (WebSessionManager::GetSession(m_sessionId).IsNull()) {
        m_sessionId.clear();
        return false;
    }
    if (renewed.empty()) {
        LogNewSession();
    }
    return true;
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
