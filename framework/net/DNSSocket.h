#pragma once
// A small DNS client for the SPF check: one object per domain, one UDP query
// per call to one DNS server, the answer records of the asked type and
// class IN read into a list of texts (dotted addresses for A, record texts
// for TXT, host names for MX); the rest (a CNAME leading to them, records a
// server adds) is passed over.
// Query failures are logged and give empty results, never exceptions.
//
// The servers are found once per process: the settings dns_server1 and
// dns_server2 when use_dns_servers is 1, else the nameserver lines of
// /etc/resolv.conf. A server text may carry a port ("127.0.0.1:5353").
// Objects take the servers in turn. Any thread may make its own object;
// an object is not shared. The server list is locked.

#include "framework/net/UDPSocket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DNSSocket : public UDPSocket {
public:
    enum RecordType : uint16_t {
        kTypeA = 1,
        kTypeNS = 2,
        kTypeCNAME = 5,
        kTypeMX = 15,
        kTypeTXT = 16,
    };

    static constexpr int kQueryTimeoutMs = 5000;
    static constexpr size_t kMessageSize = 1024;
    static constexpr const char* kResolvConfPath = "/etc/resolv.conf";

    explicit DNSSocket(const std::string& domain);
    ~DNSSocket() override = default;

    // The server this object asks.
    std::string GetDNSServer() const { return m_dnsServer; }
    // How long a query of this object waits to send and for its answer:
    // kQueryTimeoutMs unless set lower (a caller with a deadline of its
    // own); values below 1 ms count as 1.
    void SetQueryTimeout(int ms) { m_queryTimeoutMs = ms < 1 ? 1 : ms; }

    // Each makes a fresh socket to the server (a server text that is not an
    // address throws UDPSocketException) and runs one query.
    void GetARecords(std::vector<std::string>& results);
    void GetTXTRecords(std::vector<std::string>& results);
    void GetMXRecords(std::vector<std::string>& results);
    // The domain's SPF record: its TXT text that IsSPFRecord; "" when none
    // (asks again on the next call then).
    std::string GetSPF();
    // The last answer was cut short (its TC flag): the records it holds,
    // if any, are not all there are.
    [[nodiscard]] bool IsTruncated() const { return m_truncated; }

    // A TXT text is an SPF record when it begins with "v=spf1" followed by
    // a blank or its end (RFC 7208 4.5; "v=spf1" in any case, as its ABNF
    // reads); "v=spf10" or a text that only holds it further on is not.
    static bool IsSPFRecord(std::string_view text);

    // One query and its answer; results are cleared first.
    void DoQuery(std::vector<std::string>& results, uint16_t type);

    // The name in DNS wire form. Throws StdException for an empty label, a
    // label over 63 bytes or a name over 255 bytes.
    static std::string EncodeName(std::string_view name);
    // The dotted name at position of message; length receives how many bytes
    // the name takes there. Throws StdException for a name that runs past the
    // message, a pointer that does not point before the name part it ends, a
    // reserved label type or a name over 1024 bytes.
    static std::string ReadName(std::string_view message, size_t position, size_t& length);
    // The IPv4 addresses of the file's nameserver lines, in order.
    static std::vector<std::string> ReadResolvConf(const std::string& path);

private:
    void getDNSServers();
    static void getDNSServersEx();
    void ConnectToServer();
    void ParseAnswer(std::string_view answer, size_t questionLength, uint16_t type, std::vector<std::string>& results);

    std::string m_domain;
    std::string m_spfRecord;
    std::string m_dnsServer;
    int m_queryTimeoutMs = kQueryTimeoutMs;
    bool m_truncated = false;
};
