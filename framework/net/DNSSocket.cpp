#include "framework/net/DNSSocket.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/Mutex.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"
#include "framework/net/IPAddress.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPSocket.h"
#include "framework/net/UDPSocketException.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/random.h>

namespace {

constexpr size_t kHeaderSize = 12;
constexpr uint16_t kFlagRecursionDesired = 0x0100;
constexpr uint8_t kFlagResponse = 0x80;  // in the third header byte
constexpr uint16_t kClassIN = 1;
constexpr uint8_t kPointerMarker = 192;
constexpr uint8_t kReservedLabelTypes = 64;
constexpr size_t kMaximumLabel = 63;
constexpr size_t kMaximumEncodedName = 255;
constexpr size_t kMaximumReadName = 1024;
constexpr size_t kIPv4Size = 4;
// An MX record's data: the preference, then the host's name.
constexpr uint16_t kPreferenceSize = 2;
constexpr size_t kMaximumPointerHops = 64;
constexpr size_t kRecordFixedSize = 10;  // type, class, TTL, data length
constexpr const char* kDefaultPort = "53";
constexpr std::string_view kSpfVersion = "v=spf1";
constexpr uint8_t kFlagTruncated = 0x02;  // in the third header byte
constexpr size_t kTcpLengthSize = 2;
constexpr uint8_t kResponseCodeMask = 0x0F;  // in the fourth header byte
constexpr int kResponseNoError = 0;
constexpr int kResponseNameError = 3;
constexpr size_t kTypeAndClassSize = 4;
// CNAMEs followed from the asked name to the records' owner.
constexpr size_t kMaximumAliases = 16;

struct ServerList {
    MutexInstance lock;
    std::vector<std::string> servers;
    size_t index = 0;
};

ServerList& Servers()
{
    static ServerList list;
    return list;
}

uint16_t ReadUInt16(std::string_view bytes, size_t position)
{
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[position]) << 8) | static_cast<uint8_t>(bytes[position + 1]));
}

void AppendUInt16(std::string& bytes, uint16_t value)
{
    bytes.push_back(static_cast<char>(value >> 8));
    bytes.push_back(static_cast<char>(value & 0xFF));
}

uint16_t RandomId()
{
    uint16_t id = 0;
    if (getrandom(&id, sizeof(id), 0) != static_cast<ssize_t>(sizeof(id))) {
        // The kernel's pool is always there in practice; fall back to the clock.
        id = static_cast<uint16_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return id;
}

bool SameSender(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int ResponseCode(std::string_view reply)
{
    return static_cast<uint8_t>(reply[3]) & kResponseCodeMask;
}

// NOERROR and NXDOMAIN tell what the domain holds; any other code is the
// server's failure.
bool IsAnswer(std::string_view reply)
{
    const int code = ResponseCode(reply);
    return code == kResponseNoError || code == kResponseNameError;
}

// The reply's question is the one asked: the name in any letter case, the
// type and class exactly. Names in a question are never compressed.
bool AsksTheQuestion(std::string_view reply, std::string_view question)
{
    if (ReadUInt16(reply, 4) != 1 || reply.size() < kHeaderSize + question.size()) {
        return false;
    }
    const std::string_view asked = reply.substr(kHeaderSize, question.size());
    const size_t nameSize = question.size() - kTypeAndClassSize;
    return CompareNoCase(asked.substr(0, nameSize), question.substr(0, nameSize)) == 0 &&
           asked.substr(nameSize) == question.substr(nameSize);
}

// A reply (QR set) to the query with this id and question. A server that
// fails may leave the question out: such a reply counts only as its
// failure.
bool IsReplyTo(std::string_view reply, uint16_t id, std::string_view question)
{
    if (reply.size() < kHeaderSize || ReadUInt16(reply, 0) != id ||
        (static_cast<uint8_t>(reply[2]) & kFlagResponse) == 0) {
        return false;
    }
    return AsksTheQuestion(reply, question) || (ReadUInt16(reply, 4) == 0 && !IsAnswer(reply));
}

bool IsTruncated(std::string_view reply)
{
    return (static_cast<uint8_t>(reply[2]) & kFlagTruncated) != 0;
}

// At least 1 while time is left, so a wait never means "no limit".
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 1;
}

void AppendSetting(std::vector<std::string>& servers, const SettingDef& row)
{
    const std::string value = Config::Text(row);
    if (!value.empty()) {
        servers.push_back(value);
    }
}

// "a.b.c.d" or "a.b.c.d:port".
void SplitServer(const std::string& server, std::string& address, std::string& port)
{
    const size_t colon = server.rfind(':');
    if (colon == std::string::npos) {
        address = server;
        port = kDefaultPort;
        return;
    }
    address = server.substr(0, colon);
    port = server.substr(colon + 1);
}

}  // namespace

static_assert(setting::kDnsTimeout.DefaultInt() == DNSSocket::kQueryTimeoutMs);

DNSSocket::DNSSocket(const std::string& domain)
    : UDPSocket(0, 30000), m_domain(CleanUtf8(domain)), m_queryTimeoutMs(Config::Int(setting::kDnsTimeout))
{
    getDNSServers();
}

std::vector<std::string> DNSSocket::ReadResolvConf(const std::string& path)
{
    std::vector<std::string> servers;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        if (!(words >> keyword >> address) || keyword != "nameserver") {
            continue;
        }
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
            servers.push_back(address);
        }
    }
    return servers;
}

void DNSSocket::getDNSServersEx()
{
    ServerList& list = Servers();
    if (!list.servers.empty()) {
        return;
    }
    if (Config::Flag(setting::kUseDnsServers)) {
        AppendSetting(list.servers, setting::kDnsServer1);
        AppendSetting(list.servers, setting::kDnsServer2);
    } else {
        list.servers = ReadResolvConf(kResolvConfPath);
    }
    for (const std::string& server : list.servers) {
        fwk::Logger::Log(fwk::kLogDebug, "DNSSocket::getDNSServersEx - %s", server.c_str());
    }
}

void DNSSocket::getDNSServers()
{
    ServerList& list = Servers();
    Mutex lock(list.lock);
    getDNSServersEx();
    if (!list.servers.empty()) {
        list.index %= list.servers.size();
        m_dnsServer = list.servers[list.index];
        list.index = (list.index + 1) % list.servers.size();
        return;
    }
    // Configured servers were asked for but none is set: the system's, then
    // whatever the settings hold.
    list.servers = ReadResolvConf(kResolvConfPath);
    if (list.servers.empty()) {
        AppendSetting(list.servers, setting::kDnsServer1);
        AppendSetting(list.servers, setting::kDnsServer2);
    }
    for (const std::string& server : list.servers) {
        fwk::Logger::Log(fwk::kLogDebug, "DNSSocket::getDNSServers - %s", server.c_str());
    }
    if (!list.servers.empty()) {
        m_dnsServer = list.servers[list.index % list.servers.size()];
    }
}

void DNSSocket::ConnectToServer()
{
    std::string address;
    std::string port;
    SplitServer(m_dnsServer, address, port);
    Connect(address, port, true);
}

void DNSSocket::GetARecords(std::vector<std::string>& results)
{
    ConnectToServer();
    DoQuery(results, kTypeA);
}

void DNSSocket::GetTXTRecords(std::vector<std::string>& results)
{
    ConnectToServer();
    DoQuery(results, kTypeTXT);
}

void DNSSocket::GetMXRecords(std::vector<std::string>& results)
{
    ConnectToServer();
    DoQuery(results, kTypeMX);
}

std::vector<std::string> DNSSocket::GetSPFRecords()
{
    if (m_spfRecords.empty()) {
        std::vector<std::string> scratch;
        GetTXTRecords(scratch);
    }
    return m_spfRecords;
}

std::string DNSSocket::GetSPF()
{
    const std::vector<std::string> records = GetSPFRecords();
    return records.empty() ? std::string() : records.front();
}

std::string DNSSocket::EncodeName(std::string_view name)
{
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);  // a fully qualified name
    }
    std::string encoded;
    while (!name.empty()) {
        const size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > kMaximumLabel) {
            throw StdException("DNSSocket::EncodeName - invalid label in (" + std::string(name) + ")");
        }
        encoded.push_back(static_cast<char>(label.size()));
        encoded.append(label);
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        if (dot != std::string_view::npos && name.empty()) {
            throw StdException("DNSSocket::EncodeName - empty label");
        }
    }
    encoded.push_back('\0');
    if (encoded.size() > kMaximumEncodedName) {
        throw StdException("DNSSocket::EncodeName - name longer than 255 bytes");
    }
    return encoded;
}

std::string DNSSocket::ReadName(std::string_view message, size_t position, size_t& length)
{
    std::string text;
    size_t current = position;
    size_t segmentStart = position;
    bool jumped = false;
    size_t hops = 0;
    while (true) {
        if (current >= message.size()) {
            throw StdException("DNSSocket::ReadName - name runs past the message");
        }
        const uint8_t byte = static_cast<uint8_t>(message[current]);
        if (byte == 0) {
            if (!jumped) {
                length = current + 1 - position;
            }
            break;
        }
        if (byte >= kPointerMarker) {
            if (current + 1 >= message.size()) {
                throw StdException("DNSSocket::ReadName - pointer runs past the message");
            }
            const size_t target = static_cast<size_t>(byte - kPointerMarker) * 256 + static_cast<uint8_t>(message[current + 1]);
            // Each pointer must lead before the part it ends: the walk then
            // always moves backwards and cannot loop.
            if (target >= segmentStart || ++hops > kMaximumPointerHops) {
                throw StdException("DNSSocket::ReadName - compression pointer loop");
            }
            if (!jumped) {
                length = current + 2 - position;
                jumped = true;
            }
            current = target;
            segmentStart = target;
            continue;
        }
        if (byte >= kReservedLabelTypes) {
            throw StdException("DNSSocket::ReadName - reserved label type");
        }
        if (current + 1 + byte > message.size()) {
            throw StdException("DNSSocket::ReadName - label runs past the message");
        }
        if (!text.empty()) {
            text.push_back('.');
        }
        text.append(message.substr(current + 1, byte));
        if (text.size() > kMaximumReadName) {
            throw StdException("DNSSocket::ReadName - name too long");
        }
        current += 1 + byte;
    }
    return text;
}

bool DNSSocket::IsSPFRecord(std::string_view text)
{
    return text.size() >= kSpfVersion.size() && CompareNoCase(text.substr(0, kSpfVersion.size()), kSpfVersion) == 0 &&
           (text.size() == kSpfVersion.size() || text[kSpfVersion.size()] == ' ');
}

std::string DNSSocket::BuildQuery(uint16_t id, const std::string& question)
{
    std::string query;
    AppendUInt16(query, id);
    AppendUInt16(query, kFlagRecursionDesired);
    AppendUInt16(query, 1);  // one question
    AppendUInt16(query, 0);
    AppendUInt16(query, 0);
    AppendUInt16(query, 1);  // the OPT record
    query += question;
    // EDNS0: owner the root, the class field the UDP size we take, extended
    // code, version and flags 0, no options.
    query.push_back('\0');
    AppendUInt16(query, kTypeOPT);
    AppendUInt16(query, static_cast<uint16_t>(kUdpPayloadSize));
    AppendUInt16(query, 0);
    AppendUInt16(query, 0);
    AppendUInt16(query, 0);
    if (query.size() > kMessageSize) {
        throw StdException("DNSSocket::DoQuery - query too large");
    }
    return query;
}

bool DNSSocket::ExchangeUdp(const std::string& question, Deadline deadline, std::string& answer)
{
    const uint16_t id = RandomId();
    const std::string query = BuildQuery(id, question);
    int sent = 0;
    Write(query.data(), static_cast<int>(query.size()), sent, MillisecondsLeft(deadline));
    if (sent == 0) {
        return false;
    }
    // Only the server's own reply to this query counts: anything else that
    // reaches the port is dropped while the time-out runs.
    const sockaddr_in server = m_peer;
    answer.assign(kUdpPayloadSize, '\0');
    while (true) {
        int received = 0;
        Read(answer.data(), static_cast<int>(answer.size()), received, MillisecondsLeft(deadline), true);
        const bool fromServer = SameSender(m_peer, server);
        m_peer = server;
        if (fromServer && IsReplyTo(std::string_view(answer.data(), static_cast<size_t>(received)), id, question)) {
            answer.resize(static_cast<size_t>(received));
            return true;
        }
        fwk::Logger::Log(fwk::kLogDebug, "DNSSocket::DoQuery - dropped a datagram that is not the reply, dnsServers(%s)",
                         m_dnsServer.c_str());
        // Datagrams that keep coming must not hold the query past its time.
        if (std::chrono::steady_clock::now() >= deadline) {
            throw UDPSocketTimeoutException("DNSSocket::DoQuery - no reply in time from " + m_dnsServer);
        }
    }
}

std::string DNSSocket::ExchangeTcp(const std::string& question, Deadline deadline)
{
    const uint16_t id = RandomId();
    const std::string query = BuildQuery(id, question);
    std::string message;
    AppendUInt16(message, static_cast<uint16_t>(query.size()));
    message += query;

    std::string address;
    std::string port;
    SplitServer(m_dnsServer, address, port);
    TCPSocket stream(0, MillisecondsLeft(deadline));
    stream.Connect(address, port, true, MillisecondsLeft(deadline), false);
    int sent = 0;
    stream.Write(message.data(), static_cast<int>(message.size()), sent, MillisecondsLeft(deadline));
    // A question cut short would be read as another by the server.
    if (static_cast<size_t>(sent) != message.size()) {
        throw StdException("DNSSocket::DoQuery - the TCP question was not written whole");
    }
    // A stream may carry other messages before ours: only our id counts.
    while (true) {
        const std::string prefix = stream.ReadExactlyBefore(kTcpLengthSize, deadline);
        const size_t length = prefix.size() == kTcpLengthSize ? ReadUInt16(prefix, 0) : 0;
        std::string reply = stream.ReadExactlyBefore(length, deadline);
        if (length == 0 || reply.size() < length) {
            throw StdException("DNSSocket::DoQuery - the server ended the TCP answer early");
        }
        if (IsReplyTo(reply, id, question)) {
            return reply;
        }
        fwk::Logger::Log(fwk::kLogDebug, "DNSSocket::DoQuery - dropped a TCP message that is not the reply, "
                         "dnsServers(%s)", m_dnsServer.c_str());
    }
}

void DNSSocket::DoQuery(std::vector<std::string>& results, uint16_t type)
{
    results.clear();
    m_outcome = Outcome::kFailed;
    fwk::Logger::Log(fwk::kLogDebug, "DNSSocket::DoQuery - dnsServer used(%s)", m_dnsServer.c_str());
    try {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_queryTimeoutMs);
        std::string question = EncodeName(m_domain);
        AppendUInt16(question, type);
        AppendUInt16(question, kClassIN);

        std::string answer;
        if (!ExchangeUdp(question, deadline, answer)) {
            return;
        }
        if (IsTruncated(answer)) {
            // The records that fit are not all there are: a part of a TXT or
            // MX set would pass for the whole.
            fwk::Logger::Log(fwk::kLogDebug, "DNSSocket::DoQuery - the answer for (%s) is truncated, asking over TCP",
                             m_domain.c_str());
            answer = ExchangeTcp(question, deadline);
        }
        ParseAnswer(answer, question.size(), type, results);
        m_outcome = IsAnswer(answer) ? Outcome::kAnswered : Outcome::kFailed;
    } catch (const UDPSocketTimeoutException& e) {
        m_outcome = Outcome::kTimedOut;
        fwk::Logger::LogSync(fwk::kLogDebug, "DNSSocket::DoQuery - UDPSocketTimeoutException - %s", e.what());
    } catch (const TCPSocketTimeoutException& e) {
        m_outcome = Outcome::kTimedOut;
        fwk::Logger::LogSync(fwk::kLogDebug, "DNSSocket::DoQuery - TCPSocketTimeoutException - %s", e.what());
    } catch (const StdException& e) {
        fwk::Logger::LogSync(fwk::kLogError, "DNSSocket::DoQuery - StdException - %s, dnsServers(%s)", e.what(),
                             m_dnsServer.c_str());
    } catch (const std::exception& e) {
        fwk::Logger::LogSync(fwk::kLogError, "DNSSocket::DoQuery - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::LogSync(fwk::kLogError, "DNSSocket::DoQuery - unknown exception");
    }
}

void DNSSocket::ParseAnswer(std::string_view answer, size_t questionLength, uint16_t type,
                            std::vector<std::string>& results)
{
    results.clear();
    if (type == kTypeTXT) {
        m_spfRecords.clear();
    }
    // Records under any other code answer nothing: NXDOMAIN says the name
    // holds none, the rest are the server's failure.
    if (ResponseCode(answer) != kResponseNoError) {
        return;
    }
    const std::vector<AnswerRecord> records = ReadAnswerRecords(answer, kHeaderSize + questionLength);
    const std::vector<std::string> owners = OwnerChain(answer, records);
    // An answer with a malformed part gives nothing: what was read before
    // the fault is no answer either (two SPF records would be one).
    std::vector<std::string> found;
    std::vector<std::string> spfRecords;
    for (const AnswerRecord& record : records) {
        // Only records of the asked type owned by the asked name (or the
        // name its CNAMEs lead to) answer the question: anything else a
        // server adds is no answer to it.
        if (record.type != type || record.recordClass != kClassIN || !IsAmong(record.owner, owners)) {
            continue;
        }
        std::string text = ReadRecordData(answer, record.dataPosition, record.dataLength, record.type);
        if (record.type == kTypeTXT && IsSPFRecord(text)) {
            spfRecords.push_back(text);
        }
        if (!text.empty()) {
            found.push_back(CleanUtf8(text));
        }
    }
    results = std::move(found);
    if (type == kTypeTXT) {
        m_spfRecords = std::move(spfRecords);
    }
}

std::vector<DNSSocket::AnswerRecord> DNSSocket::ReadAnswerRecords(std::string_view answer, size_t position)
{
    const uint16_t answerCount = ReadUInt16(answer, 6);
    std::vector<AnswerRecord> records;
    for (uint16_t index = 0; index < answerCount; ++index) {
        AnswerRecord record;
        size_t nameLength = 0;
        record.owner = ReadName(answer, position, nameLength);
        position += nameLength;
        if (position + kRecordFixedSize > answer.size()) {
            throw StdException("DNSSocket::DoQuery - record runs past the answer");
        }
        record.type = ReadUInt16(answer, position);
        record.recordClass = ReadUInt16(answer, position + 2);
        record.dataLength = ReadUInt16(answer, position + 8);
        position += kRecordFixedSize;
        if (position + record.dataLength > answer.size()) {
            throw StdException("DNSSocket::DoQuery - record data runs past the answer");
        }
        record.dataPosition = position;
        position += record.dataLength;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::string> DNSSocket::OwnerChain(std::string_view answer, const std::vector<AnswerRecord>& records) const
{
    std::string_view asked = m_domain;
    if (!asked.empty() && asked.back() == '.') {
        asked.remove_suffix(1);
    }
    std::vector<std::string> owners{std::string(asked)};
    while (owners.size() <= kMaximumAliases) {
        const auto alias = std::find_if(records.begin(), records.end(), [&](const AnswerRecord& record) {
            return record.type == kTypeCNAME && record.recordClass == kClassIN &&
                   CompareNoCase(record.owner, owners.back()) == 0;
        });
        if (alias == records.end()) {
            break;
        }
        std::string target = ReadRecordName(answer, alias->dataPosition, alias->dataLength);
        if (IsAmong(target, owners)) {
            break;  // a loop of aliases
        }
        owners.push_back(std::move(target));
    }
    return owners;
}

bool DNSSocket::IsAmong(std::string_view name, const std::vector<std::string>& names)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& candidate) { return CompareNoCase(candidate, name) == 0; });
}

std::string DNSSocket::ReadRecordData(std::string_view answer, size_t position, uint16_t dataLength,
                                      uint16_t recordType)
{
    // Each record's data is read within its own length.
    const std::string_view data = answer.substr(position, dataLength);
    switch (recordType) {
    case kTypeA: {
        if (data.size() != kIPv4Size) {
            throw StdException("DNSSocket::DoQuery - an A record's data is not an IPv4 address");
        }
        uint32_t address = 0;
        std::copy(data.begin(), data.end(), reinterpret_cast<char*>(&address));
        return IPToString(address);
    }
    case kTypeTXT: {
        std::string text;
        for (size_t offset = 0; offset < data.size();) {
            const size_t stringLength = static_cast<uint8_t>(data[offset]);
            if (offset + 1 + stringLength > data.size()) {
                throw StdException("DNSSocket::DoQuery - a TXT string runs past its record");
            }
            text.append(data.substr(offset + 1, stringLength));
            offset += 1 + stringLength;
        }
        return text;
    }
    case kTypeNS:
    case kTypeCNAME:
        return ReadRecordName(answer, position, dataLength);
    case kTypeMX:
        if (dataLength <= kPreferenceSize) {
            throw StdException("DNSSocket::DoQuery - an MX record without a host");
        }
        return ReadRecordName(answer, position + kPreferenceSize, dataLength - kPreferenceSize);
    default:
        return {};
    }
}

std::string DNSSocket::ReadRecordName(std::string_view answer, size_t position, size_t dataLength)
{
    size_t length = 0;
    std::string name = ReadName(answer, position, length);
    if (length != dataLength) {
        throw StdException("DNSSocket::DoQuery - a name does not fill its record");
    }
    return name;
}
