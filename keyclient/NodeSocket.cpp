/*
 * Connect has the subclass fill in host and port before it opens the connection, Post turns a
 * missing or error HTTP status into an exception, and ReplyStatus judges the body text alone.
 */
#include "keyclient/NodeSocket.h"

#include "framework/Logger.h"
#include "framework/StdException.h"
#include "framework/StringFormat.h"

namespace {

constexpr int kUnsetTimeoutMs = 30000;
constexpr int kFirstErrorStatus = 400;
constexpr const char* kErrorMarker = "<error>";
constexpr const char* kStatusError = "221";
constexpr const char* kStatusDone = "250";

}  // namespace

NodeSocket::NodeSocket(std::string path) : HTTPSocket(0, kUnsetTimeoutMs), m_path(std::move(path)) {}

NodeSocket::~NodeSocket()
{
    // An exception leaving a destructor would end the process.
    try {
        NodeSocket::Destroy();
    } catch (...) {
        // Socket's destructor closes the handle all the same.
    }
}

void NodeSocket::Connect()
{
    // Pure virtual here, so Connect must not run from this class's constructor.
    ReadSettings();
    if (!IsEnabled()) {
        return;
    }
    HTTPSocket::Connect(m_host, m_port, true, GetTimeout(), false);
    fwk::Logger::Log(fwk::kLogDebug, "Successfully connected to QM...");
}

void NodeSocket::Destroy()
{
    // Taken before the handle is closed, so a socket that never connected logs no disconnect.
    const bool connected = HasHandle();
    HTTPSocket::Destroy();
    if (connected) {
        fwk::Logger::Log(fwk::kLogDebug, "Successfully disconnected from QM...");
    }
}

std::string NodeSocket::Post(const std::string& body)
{
    const std::string reply = HTTPSocket::Post(m_host, m_path, body, m_port, GetTimeout(), false);
    const int status = GetStatus();
    // Tested separately because 0 would pass the check below as success.
    if (status == 0) {
        throw StdException("NodeSocket::Post - no HTTP/1.1 reply from " + m_host);
    }
    if (status >= kFirstErrorStatus) {
        throw StdException(StringFormat("NodeSocket::Post - HTTP status %d from %s", status, m_host.c_str()).ToString());
    }
    return reply;
}

std::string NodeSocket::ReplyStatus(const std::string& replyBody)
{
    // The match is case-sensitive: "<Error>" or an empty body gives "250".
    return replyBody.find(kErrorMarker) == std::string::npos ? kStatusDone : kStatusError;
}
