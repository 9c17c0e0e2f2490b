#include "tests/support/FakeDNSServer.h"

#include "tests/support/BoundedWait.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kPollMs = 20;
constexpr size_t kHeaderSize = 12;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCNAME = 5;
constexpr uint16_t kTypeMX = 15;
constexpr uint16_t kTypeTXT = 16;
constexpr uint16_t kTypeOPT = 41;
constexpr int kNameError = 3;
constexpr size_t kMaximumPlainAnswer = 512;
constexpr size_t kTcpLengthSize = 2;
constexpr int kPortTries = 50;
// How long a TCP client may stay silent before the server drops it.
constexpr auto kTcpIdleLimit = testsupport::kHangGuard;

uint16_t ReadUInt16(const std::string& bytes, size_t position)
{
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[position]) << 8) | static_cast<uint8_t>(bytes[position + 1]));
}

// -1 when the port is taken.
int BoundSocket(int type, uint16_t port, uint16_t& boundPort)
{
    const int handle = socket(AF_INET, type, 0);
    if (handle < 0) {
        throw std::runtime_error("FakeDNSServer: socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(handle);
        return -1;
    }
    boundPort = ntohs(address.sin_port);
    return handle;
}

int BoundUdpSocket(uint16_t port, uint16_t& boundPort)
{
    const int handle = BoundSocket(SOCK_DGRAM, port, boundPort);
    if (handle < 0) {
        throw std::runtime_error("FakeDNSServer: bind failed");
    }
    return handle;
}

bool SendAll(int handle, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = send(handle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}

// Questions of test queries are never compressed: plain labels.
bool ParseQuestion(const std::string& raw, DNSQuestion& question)
{
    if (raw.size() < kHeaderSize + 5) {
        return false;
    }
    question.raw = raw;
    question.id = ReadUInt16(raw, 0);
    question.flags = ReadUInt16(raw, 2);
    question.questionCount = ReadUInt16(raw, 4);
    size_t position = kHeaderSize;
    while (position < raw.size() && raw[position] != 0) {
        const size_t length = static_cast<uint8_t>(raw[position]);
        if (position + 1 + length > raw.size()) {
            return false;
        }
        if (!question.name.empty()) {
            question.name += '.';
        }
        question.name.append(raw, position + 1, length);
        position += 1 + length;
    }
    if (position + 5 > raw.size()) {
        return false;
    }
    question.type = ReadUInt16(raw, position + 1);
    // An OPT record right after the question: the root name, its type, then
    // the UDP size in the class field.
    const size_t additional = position + 5;
    if (ReadUInt16(raw, 10) > 0 && additional + 5 <= raw.size() && raw[additional] == 0 &&
        ReadUInt16(raw, additional + 1) == kTypeOPT) {
        question.udpPayloadSize = ReadUInt16(raw, additional + 3);
    }
    return true;
}

}  // namespace

DNSReplyBuilder::DNSReplyBuilder(const DNSQuestion& question)
    : m_id(question.id), m_flags(static_cast<uint16_t>(0x8080 | (question.flags & 0x0100)))
{
    // Header flags: QR and RA set, RD echoed.
    m_question = EncodeName(question.name);
    AppendUInt16(m_question, question.type);
    AppendUInt16(m_question, 1);
}

void DNSReplyBuilder::AppendUInt16(std::string& bytes, uint16_t value)
{
    bytes.push_back(static_cast<char>(value >> 8));
    bytes.push_back(static_cast<char>(value & 0xFF));
}

std::string DNSReplyBuilder::EncodeName(const std::string& name)
{
    std::string encoded;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        encoded.push_back(static_cast<char>(dot - start));
        encoded.append(name, start, dot - start);
        start = dot + 1;
    }
    encoded.push_back('\0');
    return encoded;
}

std::string DNSReplyBuilder::OwnerBytes(const std::string& owner) const
{
    if (owner == kQuestionName) {
        return std::string("\xC0\x0C", 2);
    }
    return EncodeName(owner);
}

DNSReplyBuilder& DNSReplyBuilder::SetId(uint16_t id)
{
    m_id = id;
    return *this;
}

DNSReplyBuilder& DNSReplyBuilder::SetQuestion(const std::string& name, uint16_t type)
{
    m_question.clear();
    m_questionCount = 0;
    return AddQuestion(name, type);
}

DNSReplyBuilder& DNSReplyBuilder::AddQuestion(const std::string& name, uint16_t type)
{
    m_question += EncodeName(name);
    AppendUInt16(m_question, type);
    AppendUInt16(m_question, 1);
    ++m_questionCount;
    return *this;
}

DNSReplyBuilder& DNSReplyBuilder::RemoveQuestion()
{
    m_question.clear();
    m_questionCount = 0;
    return *this;
}

DNSReplyBuilder& DNSReplyBuilder::SetResponseCode(int code)
{
    m_flags = static_cast<uint16_t>((m_flags & 0xFFF0) | (code & 0x0F));
    return *this;
}

DNSReplyBuilder& DNSReplyBuilder::SetTruncated()
{
    constexpr uint16_t kFlagTruncated = 0x0200;
    m_flags = static_cast<uint16_t>(m_flags | kFlagTruncated);
    return *this;
}

DNSReplyBuilder& DNSReplyBuilder::SetAnswerCount(uint16_t count)
{
    m_forcedAnswerCount = count;
    return *this;
}

DNSReplyBuilder& DNSReplyBuilder::AddRecord(const std::string& owner, uint16_t type, const std::string& data)
{
    m_answers += OwnerBytes(owner);
    AppendUInt16(m_answers, type);
    AppendUInt16(m_answers, 1);      // class IN
    AppendUInt16(m_answers, 0);      // TTL
    AppendUInt16(m_answers, 300);
    AppendUInt16(m_answers, static_cast<uint16_t>(data.size()));
    m_answers += data;
    ++m_answerCount;
    return *this;
}

DNSReplyBuilder& DNSReplyBuilder::AddA(const std::string& owner, const std::string& address)
{
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    return AddRecord(owner, kTypeA, std::string(reinterpret_cast<const char*>(&parsed), 4));
}

DNSReplyBuilder& DNSReplyBuilder::AddTXT(const std::string& owner, const std::vector<std::string>& strings)
{
    std::string data;
    for (const std::string& text : strings) {
        data.push_back(static_cast<char>(text.size()));
        data += text;
    }
    return AddRecord(owner, kTypeTXT, data);
}

DNSReplyBuilder& DNSReplyBuilder::AddMX(const std::string& owner, uint16_t preference, const std::string& host)
{
    std::string data;
    AppendUInt16(data, preference);
    data += EncodeName(host);
    return AddRecord(owner, kTypeMX, data);
}

DNSReplyBuilder& DNSReplyBuilder::AddCNAME(const std::string& owner, const std::string& target)
{
    return AddRecord(owner, kTypeCNAME, EncodeName(target));
}

std::string DNSReplyBuilder::Bytes() const
{
    std::string bytes;
    AppendUInt16(bytes, m_id);
    AppendUInt16(bytes, m_flags);
    AppendUInt16(bytes, m_questionCount);
    AppendUInt16(bytes, m_forcedAnswerCount >= 0 ? static_cast<uint16_t>(m_forcedAnswerCount) : m_answerCount);
    AppendUInt16(bytes, 0);
    AppendUInt16(bytes, 0);
    return bytes + m_question + m_answers;
}

FakeDNSServer::FakeDNSServer()
{
    // UDP and TCP on one port: the system picks the UDP one, which may be
    // taken for TCP.
    for (int tries = 0; m_listenSocket < 0; ++tries) {
        if (tries == kPortTries) {
            throw std::runtime_error("FakeDNSServer: no port free for both UDP and TCP");
        }
        m_socket = BoundUdpSocket(0, m_port);
        uint16_t tcpPort = 0;
        m_listenSocket = BoundSocket(SOCK_STREAM, m_port, tcpPort);
        if (m_listenSocket < 0 || listen(m_listenSocket, 8) != 0) {
            close(m_socket);
            if (m_listenSocket >= 0) {
                close(m_listenSocket);
                m_listenSocket = -1;
            }
        }
    }
    uint16_t otherPort = 0;
    m_otherSocket = BoundUdpSocket(0, otherPort);
    m_thread = std::thread([this] { Run(); });
}

FakeDNSServer::~FakeDNSServer()
{
    m_stop = true;
    m_thread.join();
    close(m_socket);
    close(m_otherSocket);
    close(m_listenSocket);
}

std::string FakeDNSServer::Server() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void FakeDNSServer::AddToZone(const std::string& name, uint16_t type, std::function<void(DNSReplyBuilder&)> add)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_zone.push_back(Record{name, type, std::move(add)});
}

void FakeDNSServer::AddA(const std::string& name, const std::string& address)
{
    AddToZone(name, kTypeA, [address](DNSReplyBuilder& reply) { reply.AddA(DNSReplyBuilder::kQuestionName, address); });
}

void FakeDNSServer::AddTXT(const std::string& name, const std::vector<std::string>& strings)
{
    AddToZone(name, kTypeTXT, [strings](DNSReplyBuilder& reply) { reply.AddTXT(DNSReplyBuilder::kQuestionName, strings); });
}

void FakeDNSServer::AddMX(const std::string& name, uint16_t preference, const std::string& host)
{
    AddToZone(name, kTypeMX,
              [preference, host](DNSReplyBuilder& reply) { reply.AddMX(DNSReplyBuilder::kQuestionName, preference, host); });
}

void FakeDNSServer::AddCNAME(const std::string& name, const std::string& target)
{
    AddToZone(name, kTypeCNAME,
              [target](DNSReplyBuilder& reply) { reply.AddCNAME(DNSReplyBuilder::kQuestionName, target); });
}

void FakeDNSServer::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_handler = std::move(handler);
}

void FakeDNSServer::TruncateOverUdp(bool truncate)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_truncateOverUdp = truncate;
}

void FakeDNSServer::SetSilent()
{
    SetHandler([](const DNSQuestion&) { return std::vector<Datagram>{}; });
}

void FakeDNSServer::HoldUdpAnswers(size_t questions)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_holdUntil = questions;
}

std::vector<DNSQuestion> FakeDNSServer::Questions() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_questions;
}

std::vector<FakeDNSServer::Datagram> FakeDNSServer::AnswerFromZone(const DNSQuestion& question) const
{
    DNSReplyBuilder reply(question);
    bool nameKnown = false;
    for (const Record& record : m_zone) {
        if (strcasecmp(record.name.c_str(), question.name.c_str()) != 0) {
            continue;
        }
        nameKnown = true;
        if (record.type == question.type) {
            record.add(reply);
        }
    }
    if (!nameKnown) {
        reply.SetResponseCode(kNameError);
    }
    std::string bytes = reply.Bytes();
    // As a DNS server answers over UDP: records that do not fit the
    // datagram the question allows are left out, and the TC flag says so.
    const size_t limit = std::max<size_t>(kMaximumPlainAnswer, question.udpPayloadSize);
    if (!question.overTcp && (m_truncateOverUdp || bytes.size() > limit)) {
        bytes = DNSReplyBuilder(question).SetTruncated().Bytes();
    }
    return {Datagram{std::move(bytes), false}};
}

std::vector<FakeDNSServer::Datagram> FakeDNSServer::Answer(const DNSQuestion& question)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_questions.push_back(question);
    return m_handler ? m_handler(question) : AnswerFromZone(question);
}

void FakeDNSServer::Run()
{
    while (!m_stop) {
        pollfd entries[] = {{m_socket, POLLIN, 0}, {m_listenSocket, POLLIN, 0}};
        if (poll(entries, 2, kPollMs) <= 0) {
            continue;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            ServeUdp();
        }
        if ((entries[1].revents & POLLIN) != 0) {
            ServeTcp();
        }
    }
}

void FakeDNSServer::ServeUdp()
{
    char buffer[2048];
    sockaddr_in client{};
    socklen_t clientLength = sizeof(client);
    const ssize_t count =
        recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&client), &clientLength);
    DNSQuestion question;
    if (count <= 0 || !ParseQuestion(std::string(buffer, static_cast<size_t>(count)), question)) {
        return;
    }
    std::vector<Datagram> replies = Answer(question);
    std::vector<Held> ready;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_held.push_back({client, clientLength, std::move(replies)});
        if (m_held.size() >= m_holdUntil) {
            ready.swap(m_held);
            m_holdUntil = 0;
        }
    }
    for (const Held& held : ready) {
        for (const Datagram& reply : held.replies) {
            const int from = reply.fromOtherPort ? m_otherSocket : m_socket;
            sendto(from, reply.bytes.data(), reply.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&held.client),
                   held.clientLength);
        }
    }
}

// Answers each message of the connection until the client closes it, falls
// silent too long or the server stops.
void FakeDNSServer::ServeTcp()
{
    const int connection = accept(m_listenSocket, nullptr, nullptr);
    if (connection < 0) {
        return;
    }
    std::string received;
    auto lastInput = std::chrono::steady_clock::now();
    while (!m_stop && std::chrono::steady_clock::now() - lastInput < kTcpIdleLimit) {
        pollfd entry{connection, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) {
            continue;
        }
        char buffer[2048];
        const ssize_t count = recv(connection, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            break;
        }
        lastInput = std::chrono::steady_clock::now();
        received.append(buffer, static_cast<size_t>(count));
        while (received.size() >= kTcpLengthSize && received.size() >= kTcpLengthSize + ReadUInt16(received, 0)) {
            const size_t length = ReadUInt16(received, 0);
            DNSQuestion question;
            question.overTcp = true;
            const bool parsed = ParseQuestion(received.substr(kTcpLengthSize, length), question);
            received.erase(0, kTcpLengthSize + length);
            if (!parsed) {
                continue;
            }
            for (const Datagram& reply : Answer(question)) {
                std::string message;
                DNSReplyBuilder::AppendUInt16(message, static_cast<uint16_t>(reply.bytes.size()));
                if (!reply.fromOtherPort) {
                    SendAll(connection, message + reply.bytes);
                }
            }
        }
    }
    close(connection);
}

}  // namespace testsupport
