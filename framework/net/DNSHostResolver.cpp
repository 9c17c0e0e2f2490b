#include "framework/net/DNSHostResolver.h"

#include "framework/StdException.h"
#include "framework/net/DNSSocket.h"

#include <arpa/inet.h>

HostLookup DNSHostResolver::Resolve(const std::string& name)
{
    HostLookup lookup;
    std::vector<std::string> records;
    try {
        DNSSocket dns(name);
        dns.SetQueryTimeout(m_queryTimeoutMs);
        dns.GetARecords(records);
    } catch (const StdException& e) {
        lookup.error = e.what();
        return lookup;
    }
    for (const std::string& record : records) {
        in_addr address{};
        if (inet_pton(AF_INET, record.c_str(), &address) == 1) {
            lookup.addresses.push_back(address.s_addr);
        }
    }
    if (lookup.addresses.empty()) {
        lookup.error = "no address for " + name;
    }
    return lookup;
}
