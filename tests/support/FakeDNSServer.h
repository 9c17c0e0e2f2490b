#pragma once
// A DNS server for tests: UDP and TCP on 127.0.0.1, on one port the system
// picks (Port(), or Server() as "127.0.0.1:<port>" for the DNS client). By
// default it answers from a small zone of A, TXT, MX and CNAME records
// (NXDOMAIN for a name it does not hold). Over UDP an answer larger than the
// question's EDNS0 size (512 bytes without EDNS0) is cut to its question
// with the TC flag, as real servers do; TruncateOverUdp cuts every UDP
// answer so. Over TCP (two length bytes before each message) answers are
// whole. A test may install its own handler to send any bytes, from the
// server's port or from a second one, or nothing at all; over TCP its
// messages go on the connection in order (those "from the other port" are
// not sent).
// Every question is recorded. Safe to use from the test thread while the
// server thread answers; it serves one TCP connection at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct DNSQuestion {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t questionCount = 0;
    std::string name;  // dotted, as asked
    uint16_t type = 0;
    uint16_t udpPayloadSize = 0;  // of its EDNS0 OPT record; 0 without one
    bool overTcp = false;
    std::string raw;   // the whole message, without TCP's length bytes
};

// Builds a reply to a question: its id, the RD flag and the question, then
// answer records. An owner of "@" is written as a pointer to the question's
// name, as servers compress it.
class DNSReplyBuilder {
public:
    static constexpr const char* kQuestionName = "@";

    explicit DNSReplyBuilder(const DNSQuestion& question);

    DNSReplyBuilder& SetId(uint16_t id);
    // The question section: another question in place of the asked one,
    // or a further one after it.
    DNSReplyBuilder& SetQuestion(const std::string& name, uint16_t type);
    DNSReplyBuilder& AddQuestion(const std::string& name, uint16_t type);
    DNSReplyBuilder& RemoveQuestion();
    DNSReplyBuilder& SetResponseCode(int code);
    // The TC flag: the answer was cut short to fit the datagram.
    DNSReplyBuilder& SetTruncated();
    DNSReplyBuilder& AddA(const std::string& owner, const std::string& address);
    DNSReplyBuilder& AddTXT(const std::string& owner, const std::vector<std::string>& strings);
    DNSReplyBuilder& AddMX(const std::string& owner, uint16_t preference, const std::string& host);
    DNSReplyBuilder& AddCNAME(const std::string& owner, const std::string& target);
    // Any record, its data given raw.
    DNSReplyBuilder& AddRecord(const std::string& owner, uint16_t type, const std::string& data);
    // Answer count written in the header, whatever was added.
    DNSReplyBuilder& SetAnswerCount(uint16_t count);

    std::string Bytes() const;

    static std::string EncodeName(const std::string& name);
    static void AppendUInt16(std::string& bytes, uint16_t value);

private:
    std::string OwnerBytes(const std::string& owner) const;

    uint16_t m_id;
    uint16_t m_flags;
    std::string m_question;
    uint16_t m_questionCount = 1;
    std::string m_answers;
    uint16_t m_answerCount = 0;
    int m_forcedAnswerCount = -1;
};

class FakeDNSServer {
public:
    struct Datagram {
        std::string bytes;
        bool fromOtherPort = false;  // sent from a second socket
    };
    using Handler = std::function<std::vector<Datagram>(const DNSQuestion&)>;

    FakeDNSServer();
    ~FakeDNSServer();

    FakeDNSServer(const FakeDNSServer&) = delete;
    FakeDNSServer& operator=(const FakeDNSServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Server() const;

    void AddA(const std::string& name, const std::string& address);
    void AddTXT(const std::string& name, const std::vector<std::string>& strings);
    void AddMX(const std::string& name, uint16_t preference, const std::string& host);
    void AddCNAME(const std::string& name, const std::string& target);
    // Replaces the zone answers.
    void SetHandler(Handler handler);
    // Answers nothing at all.
    void SetSilent();
    // The answers over UDP wait until this many questions have come, then
    // all go out: a server that answers only once every question of a burst
    // was asked. The next burst is answered at once again.
    void HoldUdpAnswers(size_t questions);
    // Zone answers over UDP carry no records, only the TC flag (or, with
    // false, again only when too large).
    void TruncateOverUdp(bool truncate = true);

    std::vector<DNSQuestion> Questions() const;

private:
    struct Held {
        sockaddr_in client;
        socklen_t clientLength;
        std::vector<Datagram> replies;
    };
    struct Record {
        std::string name;
        uint16_t type;
        std::function<void(DNSReplyBuilder&)> add;
    };

    void Run();
    void ServeUdp();
    void ServeTcp();
    // The replies to one question, recorded first.
    std::vector<Datagram> Answer(const DNSQuestion& question);
    std::vector<Datagram> AnswerFromZone(const DNSQuestion& question) const;
    void AddToZone(const std::string& name, uint16_t type, std::function<void(DNSReplyBuilder&)> add);

    int m_socket = -1;
    int m_otherSocket = -1;
    int m_listenSocket = -1;
    uint16_t m_port = 0;
    mutable std::mutex m_lock;
    std::vector<Record> m_zone;
    Handler m_handler;
    std::vector<DNSQuestion> m_questions;
    bool m_truncateOverUdp = false;
    // Answers held back, and how many questions release them (0: none are held).
    std::vector<Held> m_held;
    size_t m_holdUntil = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace testsupport
