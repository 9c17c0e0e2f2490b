#include "framework/net/SystemHostResolver.h"

#include "framework/StringUtils.h"

#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr const char* kNoSuchName = "Name or service not known";

// The name, without the one trailing dot of a name written absolute, is
// the domain or a name under it.
bool IsUnder(std::string name, std::string_view domain)
{
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    name = ToLower(name);
    return name == domain || (name.size() > domain.size() && name.ends_with(domain) &&
                              name[name.size() - domain.size() - 1] == '.');
}

}  // namespace

HostLookup SystemHostResolver::Resolve(const std::string& name)
{
    HostLookup lookup;
    if (IsUnder(name, "localhost")) {
        lookup.addresses.push_back(htonl(INADDR_LOOPBACK));
        lookup.canonicalName = "localhost";
        return lookup;
    }
    if (IsUnder(name, "invalid")) {
        lookup.error = kNoSuchName;
        return lookup;
    }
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
