#include "engine/VersionStatus.h"

#include "framework/Logger.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/XMLParser.h"
#include "framework/StringUtils.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPSocket.h"

namespace {

// Stand-in HTTP GET until the shared HTTP client is in place.
constexpr size_t kMaximumBody = 1024 * 1024;

std::string FetchBody(const std::string& host, const std::string& file, const std::string& port, int timeoutMs)
{
    TCPSocket socket(0, timeoutMs);
    socket.Connect(host, port, true, timeoutMs, false);
    socket.WriteLine("GET " + file + " HTTP/1.1\r\nHost: " + host +
                         "\r\nUser-Agent: HTTPSocket/1.0\r\nAccept-Language: en-us\r\nConnection: Keep-Alive\r\n",
                     timeoutMs);
    size_t length = 0;
    int status = 0;
    while (true) {
        const std::string line = socket.ReadLine(timeoutMs);
        if (line.empty()) {
            break;
        }
        if (status == 0 && line.rfind("HTTP/1.", 0) == 0 && line.size() >= 12) {
            status = StringToIntDefault(line.substr(9, 3), 0);
        }
        if (ToLower(line).rfind("content-length:", 0) == 0) {
            length = static_cast<size_t>(StringToIntDefault(line.substr(16), 0));
        }
    }
    if (status != 200 || length > kMaximumBody) {
        throw SocketException("VersionStatus::Collect - no version record (status " + std::to_string(status) + ")");
    }
    return length == 0 ? "" : socket.ReadBytes(length, timeoutMs).substr(0, length);
}

}  // namespace

void VersionStatus::Collect(const std::string& productKey, const std::string& host, const std::string& file,
                            const std::string& port)
{
    const std::string body = FetchBody(host, file, port, kTimeoutMs);
    fwk::Logger::Log(fwk::kLogDebug, "VersionStatus::Collect - xml size(%d)\r\n%s", static_cast<int>(body.size()),
                     body.c_str());
    XMLParser record(body, false);
    const XMLParser product = record.GetElement(productKey);
    SetValue(kVersionNumber, product.GetValue(kVersionNumber, false));
    SetValue(kVersionURL, product.GetValue(kVersionURL, false));
}

std::string VersionStatus::GetValue(const std::string& name, const std::string& defaultValue)
{
    MutexRead lock(m_lock);
    const auto found = m_values.find(name);
    return found == m_values.end() ? defaultValue : found->second;
}

void VersionStatus::SetValue(const std::string& name, const std::string& value)
{
    MutexWrite lock(m_lock);
    m_values[name] = value;
}

VersionStatus& VersionStatus::Instance()
{
    static VersionStatus instance;
    return instance;
}

void CollectVersionStatus(const std::string& host, const std::string& file, const std::string& port)
{
    if (host.empty()) {
        return;  // no update server configured: nothing phones home
    }
    VersionStatus::Instance().Collect(VersionStatus::kProductKey, host, file, port);
}
