#include "tests/engine/ScriptedMTA.h"

#include "engine/MTAConnection.h"
#include "framework/net/PeerConnection.h"
#include "framework/net/SocketException.h"
#include "tests/support/BoundedWait.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace testsupport {

namespace {

constexpr const char* kReplyLineEnd = "\r\n";
// As FakeSMTPServer offers: the session's offer filters it.
constexpr const char* kEhloReply =
    "250-fake.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n"
    "250-AUTH PLAIN LOGIN CRAM-MD5\r\n250-8BITMIME\r\n250 CHUNKING";
constexpr const char* kOtherReply = "250 2.0.0 Ok";

std::string FirstWordUpper(const std::string& line)
{
    std::string word = line.substr(0, line.find_first_of(" \t:"));
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    return word;
}

}  // namespace

class ScriptedMTA::Script {
public:
    Script()
        : m_replies{
              {kGreeting, {"220 fake.test ESMTP", 0}},
              {"HELO", {"250 fake.test", 0}},
              {"EHLO", {kEhloReply, 0}},
              {"MAIL", {"250 2.1.0 Ok", 0}},
              {"RCPT", {"250 2.1.5 Ok", 0}},
              {"DATA", {"354 End data with <CR><LF>.<CR><LF>", 0}},
              {".", {"250 2.0.0 Ok: queued", 0}},
              {"QUIT", {"221 2.0.0 Bye", 0}},
              {"AUTH", {"535 5.7.8 Error: authentication failed", 0}},
          }
    {
    }

    void SetReply(const std::string& verb, const std::string& reply, int lateMs)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_replies[verb] = {reply, lateMs};
    }

    size_t Open()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_connections.emplace_back();
        m_connections.back().due.push_back(ReplyTo(kGreeting, kGreeting));
        return m_connections.size() - 1;
    }

    bool IsOpen(size_t index) const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_connections.at(index).open;
    }

    void Receive(size_t index, const std::string& bytes)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        Connection& connection = m_connections.at(index);
        connection.partial += bytes;
        size_t end = 0;
        while ((end = connection.partial.find('\n')) != std::string::npos) {
            std::string line = connection.partial.substr(0, end);
            connection.partial.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            Take(connection, line);
        }
    }

    std::string ReadLine(size_t index, int timeoutMs)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        Connection& connection = m_connections.at(index);
        Read read{connection.due.empty() ? std::string() : connection.due.front().awaited, timeoutMs, false};
        // What is not due, or due later than the read waits, never comes in it.
        read.timedOut = connection.due.empty() || connection.due.front().lateMs > timeoutMs;
        m_reads.push_back(read);
        if (read.timedOut) {
            throw TCPSocketTimeoutException("ScriptedMTA - no reply to " + read.awaited + " within " +
                                            std::to_string(timeoutMs) + " ms");
        }
        Reply& reply = connection.due.front();
        const size_t end = reply.text.find(kReplyLineEnd);
        std::string line = reply.text.substr(0, end);
        if (end == std::string::npos) {
            connection.due.erase(connection.due.begin());
        } else {
            // The rest of the reply came with its first line.
            reply.text.erase(0, end + 2);
            reply.lateMs = 0;
        }
        return line;
    }

    // A reply already there: one due at once.
    bool HasInput(size_t index) const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        const Connection& connection = m_connections.at(index);
        return !connection.due.empty() && connection.due.front().lateMs == 0;
    }

    void Close(size_t index)
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            Connection& connection = m_connections.at(index);
            if (!connection.open) {
                return;
            }
            connection.open = false;
            ++m_closed;
        }
        m_changed.notify_all();
    }

    std::vector<std::vector<std::string>> ConnectionLines() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::vector<std::string>> lines;
        for (const Connection& connection : m_connections) {
            lines.push_back(connection.lines);
        }
        return lines;
    }

    std::vector<Read> Reads() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_reads;
    }

    std::vector<std::string> Mails() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_mails;
    }

    bool WaitForClosed(size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_closed >= count; });
    }

private:
    struct Reply {
        std::string awaited;
        std::string text;
        int lateMs = 0;
    };
    struct Connection {
        std::vector<std::string> lines;
        std::vector<Reply> due;
        std::string partial;
        std::string mail;
        bool inData = false;
        bool open = true;
    };

    Reply ReplyTo(const std::string& awaited, const std::string& verb) const
    {
        const auto found = m_replies.find(verb);
        if (found == m_replies.end()) {
            return {awaited, kOtherReply, 0};
        }
        return {awaited, found->second.first, found->second.second};
    }

    void Take(Connection& connection, const std::string& line)
    {
        connection.lines.push_back(line);
        if (connection.inData && line != ".") {
            connection.mail += connection.mail.empty() ? line : "\n" + line;
            return;
        }
        if (connection.inData) {
            connection.inData = false;
            m_mails.push_back(std::exchange(connection.mail, {}));
            connection.due.push_back(ReplyTo(line, "."));
            return;
        }
        const std::string verb = FirstWordUpper(line);
        connection.due.push_back(ReplyTo(line, verb));
        connection.inData = verb == "DATA" && connection.due.back().text.starts_with("354");
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::pair<std::string, int>> m_replies;
    std::vector<Connection> m_connections;
    std::vector<Read> m_reads;
    std::vector<std::string> m_mails;
    size_t m_closed = 0;
};

// One connection of a session: what MTAConnection holds in place of TCP.
class ScriptedMTA::Peer : public PeerConnection {
public:
    explicit Peer(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    ~Peer() override { Close(); }

    void Connect(const std::string&, const std::string&, int) override
    {
        if (!IsOpen()) {
            m_connection = m_script->Open();
        }
    }
    void ClearHosts() override {}
    bool IsOpen() const override { return m_connection != kNone && m_script->IsOpen(m_connection); }
    int GetHandle() const override { return -1; }
    void Write(const char* data, int length, int& sent, int) override
    {
        CheckOpen();
        m_script->Receive(m_connection, std::string(data, static_cast<size_t>(length)));
        sent = length;
    }
    std::string ReadLine(int timeoutMs) override
    {
        CheckOpen();
        return m_script->ReadLine(m_connection, timeoutMs);
    }
    bool HasInput() const override { return IsOpen() && m_script->HasInput(m_connection); }
    void Close() override
    {
        if (m_connection != kNone) {
            m_script->Close(m_connection);
            m_connection = kNone;
        }
    }
    // A script's late reply is its time-out's business: no stop ends it.
    void SetAbandonHandle(int) override {}

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    void CheckOpen() const
    {
        if (!IsOpen()) {
            throw SocketException("ScriptedMTA - not connected");
        }
    }

    std::shared_ptr<Script> m_script;
    size_t m_connection = kNone;
};

ScriptedMTA::ScriptedMTA() : m_script(std::make_shared<Script>())
{
    MTAConnection::SetPeerFactory([script = m_script] { return std::make_unique<Peer>(script); });
}

ScriptedMTA::~ScriptedMTA()
{
    MTAConnection::SetPeerFactory({});
}

void ScriptedMTA::SetReply(const std::string& verb, const std::string& reply, int lateMs)
{
    m_script->SetReply(verb, reply, lateMs);
}

std::vector<std::vector<std::string>> ScriptedMTA::ConnectionLines() const
{
    return m_script->ConnectionLines();
}

std::vector<ScriptedMTA::Read> ScriptedMTA::Reads() const
{
    return m_script->Reads();
}

std::vector<std::string> ScriptedMTA::Mails() const
{
    return m_script->Mails();
}

bool ScriptedMTA::WaitForClosed(size_t count) const
{
    return m_script->WaitForClosed(count);
}

}  // namespace testsupport
