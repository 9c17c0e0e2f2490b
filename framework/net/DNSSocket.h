#pragma once
// A small DNS client for the SPF check: one object per domain, one query per
// call to one DNS server, the answer records of the asked type and class IN
// read into a list of texts (dotted addresses for A, record texts for TXT,
// host names for MX); the rest (a CNAME leading to them, records a server
// adds) is passed over. Only a reply to the question asked counts (its id,
// its server, its question in any letter case, else it is dropped as a
// forged one is), only under NOERROR do its records count, and only those
// owned by the asked name or the name its CNAMEs lead to.
// A query goes over UDP with EDNS0 offering kUdpPayloadSize bytes; an answer
// the server cut short (its TC flag) is asked again over TCP, both within
// the one query time-out, so a large TXT or MX set arrives whole or not at
// all. Query failures are logged and give empty results, never exceptions.
//
// The servers are found once per process: the settings dns_server1 and
// dns_server2 when use_dns_servers is 1, else the nameserver lines of
// /etc/resolv.conf. A server text may carry a port ("127.0.0.1:5353").
// Objects take the servers in turn. Any thread may make its own object;
// an object is not shared. The server list is locked.

#include "framework/net/UDPSocket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DNSSocket : public UDPSocket {
public:
    // How the last query ended. Only an answer says what the domain holds
    // (its records, or none: NOERROR or NXDOMAIN); a time-out or a failure
    // (another response code, a broken answer, no server) says nothing.
    enum class Outcome { kAnswered, kTimedOut, kFailed };

    enum RecordType : uint16_t {
        kTypeA = 1,
        kTypeNS = 2,
        kTypeCNAME = 5,
        kTypeMX = 15,
        kTypeTXT = 16,
        kTypeOPT = 41,
    };

    static constexpr int kQueryTimeoutMs = 5000;
    // The largest query this client sends.
    static constexpr size_t kMessageSize = 1024;
    // The UDP answer size the queries offer, and the largest UDP answer
    // taken: it fits an unfragmented datagram on common paths.
    static constexpr size_t kUdpPayloadSize = 1232;
    static constexpr const char* kResolvConfPath = "/etc/resolv.conf";

    explicit DNSSocket(const std::string& domain);
    ~DNSSocket() override = default;

    // The server this object asks.
    std::string GetDNSServer() const { return m_dnsServer; }
    // How long a query of this object may take, over UDP and, when the
    // answer was cut short, over TCP together: the setting dns_timeout
    // unless set otherwise (a caller with a wait or a deadline of its own);
    // values below 1 ms count as 1.
    void SetQueryTimeout(int ms) { m_queryTimeoutMs = ms < 1 ? 1 : ms; }

    // Each makes a fresh socket to the server (a server text that is not an
    // address throws UDPSocketException) and runs one query. An answer cut
    // short that cannot be had whole over TCP gives no results.
    void GetARecords(std::vector<std::string>& results);
    void GetTXTRecords(std::vector<std::string>& results);
    void GetMXRecords(std::vector<std::string>& results);
    // The domain's SPF records: its TXT texts that IsSPFRecord, in answer
    // order, with their bytes as the server sent them (judging them is the
    // caller's); none when the domain has none (asks again on the next call
    // then).
    std::vector<std::string> GetSPFRecords();
    // The first of GetSPFRecords, or "".
    std::string GetSPF();

    // A TXT text is an SPF record when it begins with "v=spf1" followed by
    // a blank or its end (RFC 7208 4.5; "v=spf1" in any case, as its ABNF
    // reads); "v=spf10" or a text that only holds it further on is not.
    static bool IsSPFRecord(std::string_view text);

    // One query and its answer; results are cleared first.
    void DoQuery(std::vector<std::string>& results, uint16_t type);
    [[nodiscard]] Outcome GetOutcome() const { return m_outcome; }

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
    using Deadline = std::chrono::steady_clock::time_point;

    void getDNSServers();
    static void getDNSServersEx();
    void ConnectToServer();
    // The header (with ARCOUNT 1), the question and the EDNS0 OPT record.
    static std::string BuildQuery(uint16_t id, const std::string& question);
    // The server's reply to one UDP query; false when nothing was sent.
    bool ExchangeUdp(const std::string& question, Deadline deadline, std::string& answer);
    // The server's reply to one query over TCP; messages with another id are
    // dropped. Throws when the time runs out or the server closes first.
    std::string ExchangeTcp(const std::string& question, Deadline deadline);
    // One record of the answer section, its data left in place.
    struct AnswerRecord {
        std::string owner;
        uint16_t type = 0;
        uint16_t recordClass = 0;
        size_t dataPosition = 0;
        uint16_t dataLength = 0;
    };

    // The answers of the asked type: none unless the reply's code is
    // NOERROR; throws, with none, when any part of the answer is malformed.
    void ParseAnswer(std::string_view answer, size_t questionLength, uint16_t type, std::vector<std::string>& results);
    // The answer section, which begins at position; throws when it is
    // malformed.
    static std::vector<AnswerRecord> ReadAnswerRecords(std::string_view answer, size_t position);
    // The asked name and the names its CNAMEs lead to, in order: the owners
    // whose records answer the question.
    std::vector<std::string> OwnerChain(std::string_view answer, const std::vector<AnswerRecord>& records) const;
    static bool IsAmong(std::string_view name, const std::vector<std::string>& names);
    // One record's data as text; throws when it is malformed.
    static std::string ReadRecordData(std::string_view answer, size_t position, uint16_t dataLength,
                                      uint16_t recordType);
    // A name that must fill the record's data (dataLength bytes in place).
    static std::string ReadRecordName(std::string_view answer, size_t position, size_t dataLength);

    std::string m_domain;
    std::vector<std::string> m_spfRecords;
    std::string m_dnsServer;
    int m_queryTimeoutMs;
    Outcome m_outcome = Outcome::kFailed;
};
