#include "tests/support/FakeSMTPServerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <stdexcept>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The helper mode's argument; the next one is the handle of the child's end
// of the pair.
constexpr std::string_view kHelperFlag = "--fake-smtp-server-process";
constexpr const char* kSelf = "/proc/self/exe";
constexpr const char* kYes = "1";
constexpr const char* kNo = "0";
constexpr const char* kNotUnderstood = "?";

// A message is a list of fields: the count on a line of its own, then each
// field as its length on a line and its bytes. Replies hold CR LF, so no
// field is ever split at a line end.
using Message = std::vector<std::string>;

bool WriteAll(int handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = send(handle, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool ReadExact(int handle, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t got = read(handle, data, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

std::optional<size_t> ReadNumber(int handle)
{
    std::string digits;
    char next = 0;
    while (ReadExact(handle, &next, 1)) {
        if (next == '\n') {
            return digits.empty() ? std::nullopt : std::optional<size_t>(std::stoul(digits));
        }
        digits += next;
    }
    return std::nullopt;
}

std::optional<Message> ReadMessage(int handle)
{
    const auto count = ReadNumber(handle);
    if (!count) {
        return std::nullopt;
    }
    Message message;
    for (size_t index = 0; index < *count; ++index) {
        const auto length = ReadNumber(handle);
        if (!length) {
            return std::nullopt;
        }
        std::string field(*length, '\0');
        if (!ReadExact(handle, field.data(), field.size())) {
            return std::nullopt;
        }
        message.push_back(std::move(field));
    }
    return message;
}

bool WriteMessage(int handle, const Message& message)
{
    std::string bytes = std::to_string(message.size()) + "\n";
    for (const std::string& field : message) {
        bytes += std::to_string(field.size()) + "\n" + field;
    }
    return WriteAll(handle, bytes);
}

std::string Flag(bool on)
{
    return on ? kYes : kNo;
}

// Nested lists travel flat: each inner list as its size, then its items.
void AppendList(Message& message, const std::vector<std::string>& items)
{
    message.push_back(std::to_string(items.size()));
    message.insert(message.end(), items.begin(), items.end());
}

std::vector<std::string> TakeList(const Message& message, size_t& at)
{
    const size_t count = std::stoul(message.at(at++));
    if (count > message.size() - at) {
        throw std::runtime_error("FakeSMTPServerProcess: a list runs past its message");
    }
    std::vector<std::string> items(message.begin() + static_cast<std::ptrdiff_t>(at),
                                   message.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    return items;
}

// The child's side: each request names a call of the server and carries
// its arguments.
using Handler = std::function<Message(FakeSMTPServer&, const Message&)>;

const std::map<std::string, Handler>& Handlers()
{
    static const std::map<std::string, Handler> handlers = {
        {"reply", [](FakeSMTPServer& server, const Message& request) {
             server.SetReply(request.at(1), request.at(2));
             return Message{};
         }},
        {"line-reply", [](FakeSMTPServer& server, const Message& request) {
             server.SetLineReply(request.at(1), request.at(2));
             return Message{};
         }},
        {"hold-envelope", [](FakeSMTPServer& server, const Message& request) {
             server.SetHoldEnvelopeReplies(request.at(1) == kYes);
             return Message{};
         }},
        {"next-reply", [](FakeSMTPServer& server, const Message& request) {
             std::optional<std::string> reply;
             if (request.at(2) == kYes) {
                 reply = request.at(3);
             }
             server.SetNextReply(request.at(1), reply, request.at(4) == kYes);
             return Message{};
         }},
        {"hold", [](FakeSMTPServer& server, const Message& request) {
             server.HoldReplies(request.at(1));
             return Message{};
         }},
        {"release", [](FakeSMTPServer& server, const Message&) {
             server.ReleaseReplies();
             return Message{};
         }},
        {"lines", [](FakeSMTPServer& server, const Message&) { return server.Lines(); }},
        {"mails", [](FakeSMTPServer& server, const Message&) { return server.Mails(); }},
        {"early-lines", [](FakeSMTPServer& server, const Message&) { return server.EarlyLines(); }},
        {"connections", [](FakeSMTPServer& server, const Message&) {
             return Message{std::to_string(server.ConnectionCount())};
         }},
        {"received-mails", [](FakeSMTPServer& server, const Message&) {
             Message answer;
             for (const ReceivedMail& mail : server.ReceivedMails()) {
                 answer.insert(answer.end(), {mail.mailFrom, mail.data, mail.stored});
                 AppendList(answer, mail.rcptTo);
             }
             return answer;
         }},
        {"connection-lines", [](FakeSMTPServer& server, const Message&) {
             Message answer;
             for (const auto& lines : server.ConnectionLines()) {
                 AppendList(answer, lines);
             }
             return answer;
         }},
        {"wait-ended", [](FakeSMTPServer& server, const Message& request) {
             return Message{Flag(server.WaitForEndedConnections(std::stoi(request.at(1)), std::stoi(request.at(2))))};
         }},
        {"wait-mails", [](FakeSMTPServer& server, const Message& request) {
             return Message{Flag(server.WaitForMails(std::stoul(request.at(1)),
                                                     std::chrono::milliseconds(std::stol(request.at(2)))))};
         }},
    };
    return handlers;
}

Message Answer(FakeSMTPServer& server, const Message& request)
{
    const auto handler = request.empty() ? Handlers().end() : Handlers().find(request[0]);
    if (handler == Handlers().end()) {
        return {kNotUnderstood};
    }
    Message answer = handler->second(server, request);
    answer.insert(answer.begin(), request[0]);
    return answer;
}

int Serve(int handle)
{
    FakeSMTPServer server;
    if (!WriteMessage(handle, {server.PortText()})) {
        return 1;
    }
    while (const auto request = ReadMessage(handle)) {
        if (!WriteMessage(handle, Answer(server, *request))) {
            break;
        }
    }
    close(handle);
    return 0;
}

}  // namespace

std::optional<int> FakeSMTPServerProcess::ServeIfAsked(int argc, char** argv)
{
    if (argc != 3 || argv[1] != kHelperFlag) {
        return std::nullopt;
    }
    return Serve(std::atoi(argv[2]));
}

FakeSMTPServerProcess::FakeSMTPServerProcess()
{
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error("FakeSMTPServerProcess: socketpair failed");
    }
    // Everything the child needs is made before the fork: between fork and
    // exec a threaded process may only make async-signal-safe calls.
    const std::string flag(kHelperFlag);
    const std::string handle = std::to_string(pair[1]);
    const pid_t parent = getpid();
    m_child = fork();
    if (m_child < 0) {
        close(pair[0]);
        close(pair[1]);
        throw std::runtime_error("FakeSMTPServerProcess: fork failed");
    }
    if (m_child == 0) {
        // Killed when the test dies, even if the pair stays open somewhere.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        fcntl(pair[1], F_SETFD, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl(kSelf, kSelf, flag.c_str(), handle.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pair[1]);
    m_control.Reset(pair[0]);
    const auto greeting = ReadMessage(m_control.Get());
    if (!greeting || greeting->size() != 1) {
        End();
        throw std::runtime_error("FakeSMTPServerProcess: the child did not start");
    }
    m_port = static_cast<uint16_t>(std::stoul(greeting->front()));
}

FakeSMTPServerProcess::~FakeSMTPServerProcess()
{
    End();
}

void FakeSMTPServerProcess::End()
{
    m_control.Reset();
    if (m_child <= 0) {
        return;
    }
    // The child ends once it reads the end of the pair; a hung one is
    // killed so that no test waits on it.
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(m_child, &status, WNOHANG) == m_child; });
    if (!ended) {
        kill(m_child, SIGKILL);
        waitpid(m_child, &status, 0);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "FakeSMTPServerProcess: the child %d did not end cleanly (status %d)\n",
                     static_cast<int>(m_child), status);
    }
    m_child = -1;
}

std::vector<std::string> FakeSMTPServerProcess::Ask(const std::vector<std::string>& request) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!WriteMessage(m_control.Get(), request)) {
        throw std::runtime_error("FakeSMTPServerProcess: the child is gone");
    }
    auto answer = ReadMessage(m_control.Get());
    if (!answer) {
        throw std::runtime_error("FakeSMTPServerProcess: the child is gone");
    }
    if (answer->empty() || answer->front() != request.front()) {
        throw std::runtime_error("FakeSMTPServerProcess: the child did not understand " + request.front());
    }
    answer->erase(answer->begin());
    return std::move(*answer);
}

void FakeSMTPServerProcess::SetReply(const std::string& verb, const std::string& reply)
{
    Ask({"reply", verb, reply});
}

void FakeSMTPServerProcess::SetLineReply(const std::string& line, const std::string& reply)
{
    Ask({"line-reply", line, reply});
}

void FakeSMTPServerProcess::SetHoldEnvelopeReplies(bool on)
{
    Ask({"hold-envelope", Flag(on)});
}

void FakeSMTPServerProcess::SetNextReply(const std::string& verb, std::optional<std::string> reply, bool closeAfter)
{
    Ask({"next-reply", verb, Flag(reply.has_value()), reply.value_or(""), Flag(closeAfter)});
}

void FakeSMTPServerProcess::HoldReplies(const std::string& verb)
{
    Ask({"hold", verb});
}

void FakeSMTPServerProcess::ReleaseReplies()
{
    Ask({"release"});
}

std::vector<std::string> FakeSMTPServerProcess::Lines() const
{
    return Ask({"lines"});
}

std::vector<std::string> FakeSMTPServerProcess::Mails() const
{
    return Ask({"mails"});
}

std::vector<std::string> FakeSMTPServerProcess::EarlyLines() const
{
    return Ask({"early-lines"});
}

int FakeSMTPServerProcess::ConnectionCount() const
{
    return std::stoi(Ask({"connections"}).at(0));
}

std::vector<ReceivedMail> FakeSMTPServerProcess::ReceivedMails() const
{
    const Message answer = Ask({"received-mails"});
    std::vector<ReceivedMail> mails;
    for (size_t at = 0; at < answer.size();) {
        ReceivedMail mail;
        mail.mailFrom = answer.at(at++);
        mail.data = answer.at(at++);
        mail.stored = answer.at(at++);
        mail.rcptTo = TakeList(answer, at);
        mails.push_back(std::move(mail));
    }
    return mails;
}

std::vector<std::vector<std::string>> FakeSMTPServerProcess::ConnectionLines() const
{
    const Message answer = Ask({"connection-lines"});
    std::vector<std::vector<std::string>> connections;
    for (size_t at = 0; at < answer.size();) {
        connections.push_back(TakeList(answer, at));
    }
    return connections;
}

bool FakeSMTPServerProcess::WaitForEndedConnections(int count, int timeoutMs) const
{
    return Ask({"wait-ended", std::to_string(count), std::to_string(timeoutMs)}).at(0) == kYes;
}

bool FakeSMTPServerProcess::WaitForMails(size_t count, std::chrono::milliseconds limit) const
{
    return Ask({"wait-mails", std::to_string(count), std::to_string(limit.count())}).at(0) == kYes;
}

}  // namespace testsupport
