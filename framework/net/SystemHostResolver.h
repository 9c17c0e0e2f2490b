#pragma once
// The machine's own resolver (getaddrinfo, IPv4 only). The default for the
// host names the system connects to and listens on. Stateless; safe for
// concurrent use.

#include "framework/net/HostResolver.h"

class SystemHostResolver : public HostResolver {
public:
    HostLookup Resolve(const std::string& name) override;
};
