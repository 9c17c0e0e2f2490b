/*
 * Sends one GET or form POST over the inherited socket and reads back one response. Get and Post
 * run the same chain: Connect, SendRequest, then ReadResponse, which hands each header line to the
 * two parsers and AddHeader until an empty line, and then reads the body. The results stay in the
 * fields until the next ReadResponse, so status and headers can be asked for after the call has
 * returned the body. Both parsers take 0 to mean "not read yet", so the fields must be reset
 * before the first line.
 */
#include "framework/net/HTTPSocket.h"

#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/net/SocketException.h"

#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace {

// The request templates; the request line, then the common header lines.
// WriteLine's own line end closes a request without a body (the empty line)
// and follows the body of a POST.
constexpr const char* kGetTemplate =
    "GET %s HTTP/1.1\r\n"
    "Host: %s\r\n"
    "User-Agent: HTTPSocket/1.0\r\n"
    "Accept-Language: en-us\r\n"
    "Connection: Keep-Alive\r\n";
// Followed by the body itself, which is never cut by the formatting bound.
constexpr const char* kPostFormTemplate =
    "POST %s HTTP/1.1\r\n"
    "Host: %s\r\n"
    "User-Agent: HTTPSocket/1.0\r\n"
    "Accept-Language: en-us\r\n"
    "Connection: Keep-Alive\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: %zu\r\n"
    "\r\n";

constexpr const char* kStatusMarker = "HTTP/1.1";
// In "HTTP/1.1 200 OK" the marker fills positions 0 to 7 and the space position 8, so the three
// digits start at 9.
constexpr size_t kStatusPosition = 9;
constexpr size_t kStatusDigits = 3;
constexpr const char* kLengthMarker = "Content-Length:";
// The marker is 15 characters long and one space follows it, so in "Content-Length: 42" the value
// starts at 16.
constexpr size_t kLengthPosition = 16;
constexpr const char* kValueTrim = " \t\r\n";

// substr throws std::out_of_range for a position past the end; a line cut short gives an empty
// text here instead, which the number parsers then refuse.
std::string TextFrom(const std::string& line, size_t position, size_t count = std::string::npos)
{
    return position < line.size() ? line.substr(position, count) : std::string();
}

[[noreturn]] void RefuseLength(const std::string& text)
{
    throw SocketException(
        StringFormat("HTTPSocket::ParseContentLength - content length (%s) refused", text.c_str()).ToString(),
        EMSGSIZE);
}

}  // namespace

HTTPSocket::HTTPSocket(int handle, int timeoutMs) : SSLTCPSocket(handle, timeoutMs), m_requestTimeoutMs(timeoutMs)
{
}

// When Get throws, the base part is already built, so its destructor still runs although this
// object's own never does.
HTTPSocket::HTTPSocket(const std::string& host, const std::string& path, const std::string& port, int timeoutMs)
    : SSLTCPSocket(0, kOneShotConnectTimeoutMs), m_requestTimeoutMs(timeoutMs)
{
    Get(host, path, port, timeoutMs, false);
}

std::string HTTPSocket::Get(const std::string& host, const std::string& path, const std::string& port,
                            int timeoutMs, bool useTLS)
{
    Connect(host, port, true, timeoutMs, useTLS);
    SendRequest(StringFormat(kGetTemplate, path.c_str(), host.c_str()).ToString(), timeoutMs);
    ReadResponse(timeoutMs);
    return m_body;
}

std::string HTTPSocket::Post(const std::string& host, const std::string& path, const std::string& body,
                             const std::string& port, int timeoutMs, bool useTLS)
{
    Connect(host, port, true, timeoutMs, useTLS);
    const std::string header = StringFormat(kPostFormTemplate, path.c_str(), host.c_str(), body.size()).ToString();
    SendRequest(header + body, timeoutMs);
    ReadResponse(timeoutMs);
    return m_body;
}

void HTTPSocket::SendRequest(const std::string& request, int timeoutMs)
{
    WriteLine(request, timeoutMs);
}

void HTTPSocket::ReadResponse(int timeoutMs)
{
    m_contentLength = 0;
    m_status = 0;
    m_headers.clear();
    m_body.clear();
    size_t headerBytes = 0;
    while (true) {
        const std::string line = ReadLine(timeoutMs);
        // The parsers may run before the test for the empty line, because a line without their
        // marker leaves the fields alone.
        ParseContentLength(line);
        ParseStatus(line);
        if (line.empty()) {
            break;
        }
        headerBytes += line.size();
        // The total counts what ReadLine returned, summed over the lines: 65536 bytes pass, 65537
        // throw. This bounds the memory a peer can fill with headers.
        if (headerBytes > kMaximumHeaderBytes) {
            throw SocketException(
                StringFormat("HTTPSocket::ReadResponse - header longer than %zu bytes", kMaximumHeaderBytes)
                    .ToString(),
                EMSGSIZE);
        }
        AddHeader(line);
    }
    // A length of 0, announced or left at its reset value, means no body is read and m_body stays
    // empty.
    if (m_contentLength > 0) {
        m_body = ReadBytes(static_cast<size_t>(m_contentLength), timeoutMs);
        // Bytes past the announced length are not this response's body.
        if (m_body.size() > static_cast<size_t>(m_contentLength)) {
            m_body.resize(static_cast<size_t>(m_contentLength));
        }
    }
}

void HTTPSocket::AddHeader(const std::string& line)
{
    // The first colon splits the line, so a value may hold colons itself. A line without one, such
    // as the status line, is not stored, nor is a header whose value is blank.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return;
    }
    const size_t valueStart = line.find_first_not_of(kValueTrim, colon + 1);
    if (valueStart == std::string::npos) {
        return;
    }
    // The map is a multimap, so a repeated header keeps each of its values.
    m_headers.emplace(ToLower(std::string_view(line).substr(0, colon)), line.substr(valueStart));
}

void HTTPSocket::ParseStatus(const std::string& line)
{
    if (m_status != 0 || line.find(kStatusMarker) == std::string::npos) {
        return;
    }
    m_status = StringToInt(TextFrom(line, kStatusPosition, kStatusDigits));
}

void HTTPSocket::ParseContentLength(const std::string& line)
{
    if (m_contentLength != 0 || line.find(kLengthMarker) == std::string::npos) {
        return;
    }
    const std::string text = TextFrom(line, kLengthPosition);
    // Throws std::invalid_argument for anything but a signed number.
    StringToInt(text);
    // std::from_chars takes no leading plus sign, so "+42" is read as "42". An empty text has
    // already thrown above, so front() has a character to look at.
    const std::string_view digits = text.front() == '+' ? std::string_view(text).substr(1) : std::string_view(text);
    long long length = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // Refuses overflow, trailing characters, negative values and anything above 16777216, so the
    // cast to int below cannot lose digits.
    if (error != std::errc() || end != digits.data() + digits.size() || length < 0 || length > kMaximumBodyLength) {
        RefuseLength(text);
    }
    m_contentLength = static_cast<int>(length);
}
