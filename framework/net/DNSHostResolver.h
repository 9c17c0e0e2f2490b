#pragma once
// Resolves a name through the DNS client (A records from the configured or
// system DNS servers) instead of the machine's resolver library. The default
// for block-list names, so a site's dns_server settings answer them as they
// answer the SPF check. Stateless; safe for concurrent use.

#include "framework/net/DNSSocket.h"
#include "framework/net/HostResolver.h"

class DNSHostResolver : public HostResolver {
public:
    // Each query waits at most queryTimeoutMs for its answer.
    explicit DNSHostResolver(int queryTimeoutMs = DNSSocket::kQueryTimeoutMs) : m_queryTimeoutMs(queryTimeoutMs) {}

    HostLookup Resolve(const std::string& name) override;

private:
    const int m_queryTimeoutMs;
};
