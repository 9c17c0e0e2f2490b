#pragma once
// Turns a host name into its IPv4 addresses. Name resolution sits behind this
// interface so that tests (and a configured DNS server) can answer instead of
// the machine's resolver. Implementations must be safe for concurrent use.

#include <cstdint>
#include <string>
#include <vector>

struct HostLookup {
    // IPv4 addresses in network byte order, in the answer's order; empty when
    // the name did not resolve.
    std::vector<uint32_t> addresses;
    std::string canonicalName;
    // Why nothing was found (empty on success).
    std::string error;
};

class HostResolver {
public:
    virtual ~HostResolver() = default;

    // Never throws for a name that does not resolve: the lookup is then empty
    // and carries the reason.
    virtual HostLookup Resolve(const std::string& name) = 0;
};
