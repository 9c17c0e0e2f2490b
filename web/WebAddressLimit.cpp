#include "web/WebAddressLimit.h"

#include "database/TrustedIPTable.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/net/IPAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <map>
#include <mutex>
#include <netinet/in.h>

namespace {

constexpr uint32_t kLoopbackNetwork = 127;

std::mutex g_countLock;
std::map<uint32_t, int> g_connections;

bool IsLoopback(uint32_t address)
{
    return ntohl(address) >> 24 == kLoopbackNetwork;
}

}  // namespace

WebAddressLimit::Slot& WebAddressLimit::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        Release();
        m_address = other.m_address;
        other.m_address.reset();
    }
    return *this;
}

void WebAddressLimit::Slot::Release()
{
    if (!m_address) {
        return;
    }
    const std::lock_guard<std::mutex> lock(g_countLock);
    const auto found = g_connections.find(*m_address);
    if (found != g_connections.end() && --found->second <= 0) {
        g_connections.erase(found);
    }
    m_address.reset();
}

int WebAddressLimit::GetShare()
{
    return std::max(1, Config::Int(setting::kMaxWebChannel) / 2);
}

bool WebAddressLimit::IsLimited(uint32_t address)
{
    if (IsLoopback(address)) {
        return false;
    }
    if (Config::Int(setting::kUseTrustedIp) != 1) {
        return true;
    }
    try {
        return TrustedIPTable().Match(address) == 0;
    } catch (const std::exception& e) {
        // Without the list the address is treated as any other.
        fwk::Logger::Log(fwk::kLogError, "WebAddressLimit::IsLimited - %s", e.what());
        return true;
    }
}

std::optional<WebAddressLimit::Slot> WebAddressLimit::Take(uint32_t peerAddress)
{
    const uint32_t address = CountedClientAddress(peerAddress);
    int count = 0;
    {
        const std::lock_guard<std::mutex> lock(g_countLock);
        count = ++g_connections[address];
    }
    Slot slot(address);
    // The list is asked only for an address past its share.
    if (count > GetShare() && IsLimited(address)) {
        fwk::Logger::Log(fwk::kLogDebug, "WebAddressLimit::Take - too many connections from %s, closed",
                         IPToString(address).c_str());
        return std::nullopt;
    }
    return slot;
}
