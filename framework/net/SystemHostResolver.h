#pragma once
// The machine's own resolver (getaddrinfo, IPv4 only). The default for the
// host names the system connects to and listens on. The special names
// answer without a query, as resolvers should: "localhost" and the names
// under it are the loopback address, names under "invalid" are none (also
// written absolute, with a trailing dot). Stateless; safe for concurrent use.

#include "framework/net/HostResolver.h"

class SystemHostResolver : public HostResolver {
public:
    HostLookup Resolve(const std::string& name) override;
};
