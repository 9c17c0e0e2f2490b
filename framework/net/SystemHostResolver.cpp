#include "framework/net/SystemHostResolver.h"

#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

HostLookup SystemHostResolver::Resolve(const std::string& name)
{
    HostLookup lookup;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* raw = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &raw);
    if (result != 0) {
        lookup.error = gai_strerror(result);
        return lookup;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(raw, &freeaddrinfo);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
            continue;
        }
        if (lookup.canonicalName.empty() && entry->ai_canonname != nullptr) {
            lookup.canonicalName = entry->ai_canonname;
        }
        lookup.addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    }
    if (lookup.addresses.empty()) {
        lookup.error = "no IPv4 address";
    }
    return lookup;
}
