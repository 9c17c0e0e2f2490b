#include "engine/VersionStatus.h"

#include "framework/Logger.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/StdException.h"
#include "framework/StringFormat.h"
#include "framework/XMLParser.h"
#include "framework/net/HTTPSocket.h"

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusUnread = 0;

}  // namespace

void VersionStatus::Collect(const std::string& productKey, const std::string& host, const std::string& file,
                            const std::string& port)
{
    HTTPSocket http(host, file, port, kTimeoutMs);
    const std::string body = http.GetBody();
    fwk::Logger::Log(fwk::kLogDebug, "VersionStatus::Collect - xml size(%d)\r\n%s", static_cast<int>(body.size()),
                     body.c_str());
    XMLParser record(body, false);
    const XMLParser product = record.GetElement(productKey);
    // An error page is no version record: keep what the last check found.
    // An HTTP/1.0 answer has no status the client reads; its body counts
    // when it holds the product's record.
    const int status = http.GetStatus();
    if (status != kStatusOk && (status != kStatusUnread || product.GetXML().empty())) {
        throw StdException(StringFormat("VersionStatus::Collect - HTTP status %d", status).ToString());
    }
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
