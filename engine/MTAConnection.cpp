#include "engine/MTAConnection.h"

#include "engine/IContext.h"
#include "engine/MTAOutage.h"
#include "engine/SMTPChannelException.h"
#include "engine/SMTPClientLine.h"
#include "engine/SMTPReplyCode.h"
#include "engine/SMTPSessionLimits.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/net/AbandonedBy.h"
#include "framework/net/SMTPLineWriter.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPPeerConnection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>

namespace {

constexpr size_t kCodeLength = 3;
constexpr const char* kReadyCode = "220";
constexpr const char* kQuit = "QUIT";
constexpr const char* kPastBound = "MTAConnection - the stop's bound came before the end of the mail's data";
// After these the MTA takes no command: it has ended the connection, or it
// reads an AUTH answer or a mail's data.
constexpr std::array<std::string_view, 4> kNoCommandCodes = {"221", SMTPReplyCode::kClosing, SMTPReplyCode::kChallenge,
                                                              SMTPReplyCode::kGoAhead};

std::atomic<bool> g_rawMTA{false};

std::mutex g_peerFactoryLock;
MTAConnection::PeerFactory g_peerFactory;

std::unique_ptr<PeerConnection> MakePeer()
{
    const std::lock_guard<std::mutex> lock(g_peerFactoryLock);
    if (g_peerFactory) {
        return g_peerFactory();
    }
    return std::make_unique<TCPPeerConnection>(MTAConnection::kConnectTimeoutMs);
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string ConnectFailure(const char* kind, const char* what)
{
    return std::string("MTAConnection::Connect - ") + kind + " - " + what;
}

bool IsControlByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// The whole milliseconds left; 0 or less once the deadline has passed.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    return static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
}

}  // namespace

MTAConnection::MTAConnection(const fwk::IContext& context) : m_context(context), m_socket(MakePeer()) {}

MTAConnection::~MTAConnection()
{
    // The timer must never touch the handle once the socket closes it.
    if (m_kept) {
        (void)Resume();
    }
}

void MTAConnection::SetRawLogging(bool on)
{
    g_rawMTA = on;
}

bool MTAConnection::IsRawLogging()
{
    return g_rawMTA.load();
}

void MTAConnection::SetPeerFactory(PeerFactory factory)
{
    const std::lock_guard<std::mutex> lock(g_peerFactoryLock);
    g_peerFactory = std::move(factory);
}

std::string MTAConnection::ReplyCode(const std::string& line)
{
    return line.substr(0, kCodeLength);
}

MTAConnection::DataReply MTAConnection::JudgeDataReply(const std::string& code)
{
    if (code == SMTPReplyCode::kGoAhead) {
        return DataReply::kGoAhead;
    }
    if (!code.empty() && (code.front() == '4' || code.front() == '5')) {
        return DataReply::kRefused;
    }
    return DataReply::kBroken;
}

bool MTAConnection::IsLastReplyLine(const std::string& line)
{
    return line.size() <= kCodeLength || line[kCodeLength] != '-';
}

bool MTAConnection::IsReplyLine(std::string_view line)
{
    const auto inRange = [&](size_t index, char low, char high) { return line[index] >= low && line[index] <= high; };
    if (line.size() < kCodeLength || !inRange(0, '2', '5') || !inRange(1, '0', '5') || !inRange(2, '0', '9')) {
        return false;
    }
    if (line.size() > kCodeLength && line[kCodeLength] != ' ' && line[kCodeLength] != '-') {
        return false;
    }
    return std::none_of(line.begin() + kCodeLength, line.end(), IsControlByte);
}

int MTAConnection::EmailId() const
{
    return m_context.GetEmailID();
}

void MTAConnection::SetTarget(const std::string& host, const std::string& port)
{
    if (host != m_host || port != m_port) {
        // Another MTA: the socket must resolve its host list again.
        m_socket->ClearHosts();
    }
    m_host = host;
    m_port = port;
}

bool MTAConnection::Connect(AtStop atStop)
{
    CheckStopBound();
    m_pendingReplies = 0;
    m_lastCode.clear();
    m_failed = false;
    m_abandoned = false;
    const std::string target = m_host + ":" + m_port;
    std::string failure;
    // Only the connect: once the MTA greeted, a stop waits for the session.
    // A delivery's holds nothing of its mail yet, so its wait ends when the
    // stop's shutdown wait does.
    const AbandonedBy abandon(*m_socket, atStop == AtStop::kAbandon ? SMTPSessionLimits::StopHandle()
                                                                    : SMTPSessionLimits::DeliveryBoundHandle());
    try {
        m_socket->Connect(m_host, m_port, kConnectTimeoutMs);
        // Part of the connect: the abandon handle ends this wait as well.
        const Reply greeting = ReadReplyWithin(m_timeoutMs);
        m_greeting.clear();
        for (const std::string& line : greeting.lines) {
            m_greeting += m_greeting.empty() ? line : "\r\n" + line;
        }
        if (ReplyCode(m_greeting) == kReadyCode) {
            m_mails = 0;
            MTAOutage::Instance().Answered(target);
            return true;
        }
        failure = "MTAConnection::Connect - the MTA greeted with " + FirstLine(m_greeting);
    } catch (const SocketAbandonedException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "MTAConnection::Connect - Email ID(%d) %s", EmailId(), e.what());
        Close();
        if (atStop == AtStop::kFinish) {
            throw StopBoundReached(kPastBound);
        }
        return false;
    } catch (const SMTPChannelException& e) {
        failure = ConnectFailure("SMTPChannelException", e.what());
    } catch (const TCPSocketException& e) {
        failure = ConnectFailure("TCPSocketException", e.what());
    } catch (const SocketException& e) {
        failure = ConnectFailure("SocketException", e.what());
    } catch (const SocketClosedException& e) {
        failure = ConnectFailure("SocketClosedException", e.what());
    } catch (const StdException& e) {
        failure = ConnectFailure("StdException", e.what());
    } catch (const std::exception& e) {
        failure = ConnectFailure("exception", e.what());
    } catch (...) {
        failure = "Unknown error in MTAConnection::Connect";
    }
    // Every session fails alike while the MTA is down: the outage is logged
    // once, not once per client.
    MTAOutage::Instance().Failed(target, failure);
    Close();
    return false;
}

template <typename Step>
auto MTAConnection::Guarded(Step step) -> decltype(step())
{
    try {
        return step();
    } catch (...) {
        // Half a line may have gone, or half a reply been read: no command
        // may follow on this connection.
        m_failed = true;
        throw;
    }
}

bool MTAConnection::AwaitsCommand() const
{
    return IsOpen() && !m_failed && m_pendingReplies == 0 &&
           std::find(kNoCommandCodes.begin(), kNoCommandCodes.end(), m_lastCode) == kNoCommandCodes.end();
}

bool MTAConnection::MayQuit() const
{
    if (AwaitsCommand()) {
        return true;
    }
    // Before the greeting the MTA reads no command; inside a mail's data or
    // an AUTH exchange a QUIT would be read as a line of them.
    return IsOpen() && m_abandoned && !m_lastCode.empty() &&
           std::find(kNoCommandCodes.begin(), kNoCommandCodes.end(), m_lastCode) == kNoCommandCodes.end();
}

void MTAConnection::CheckStopBound()
{
    if (!SMTPSessionLimits::IsPastDeliveryBound()) {
        return;
    }
    // The replies still due are given up; the MTA reads on.
    if (m_pendingReplies > 0 && !m_failed) {
        m_abandoned = true;
    }
    throw StopBoundReached(kPastBound);
}

void MTAConnection::WriteLine(const std::string& line, bool secret, int timeoutMs)
{
    if (g_rawMTA) {
        fwk::Logger::Log(fwk::kLogDebug, "MTAConnection::PutLine: Email ID(%d) raw smtp - %s", EmailId(),
                         secret ? SMTPClientLine::kSecretLogText : line.c_str());
    }
    ++m_pendingReplies;
    std::string block;
    SMTPLineWriter::AppendCommand(block, line);
    int sent = 0;
    Guarded([&] { m_socket->Write(block.data(), static_cast<int>(block.size()), sent, timeoutMs); });
}

void MTAConnection::PutLine(const std::string& line, bool secret)
{
    CheckStopBound();
    WriteLine(line, secret, m_timeoutMs);
}

std::string MTAConnection::GetLine(int timeoutMs)
{
    std::string line = Guarded([&] { return m_socket->ReadLine(timeoutMs); });
    if (g_rawMTA) {
        fwk::Logger::Log(fwk::kLogDebug, "MTAConnection::GetLine: Email ID(%d) raw smtp - %s", EmailId(),
                         line.c_str());
    }
    return line;
}

MTAConnection::Reply MTAConnection::ReadReply()
{
    CheckStopBound();
    return ReadReplyWithin(m_timeoutMs);
}

MTAConnection::Reply MTAConnection::ReadDataDoneReply()
{
    // The MTA's word on a mail it may now hold: a reply too long to keep is
    // still its answer, or the client would send the mail again.
    return ReadReplyWithin(m_dataDoneTimeoutMs, LongReply::kKeepsItsCode);
}

MTAConnection::Reply MTAConnection::ReadReplyWithin(int timeoutMs, LongReply longReply)
{
    // A reply that may run long is bounded as a whole, so an MTA that
    // trickles lines cannot hold the session.
    const bool whole = longReply == LongReply::kKeepsItsCode && timeoutMs > 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Reply reply;
    size_t dropped = 0;
    for (size_t read = 0;; ++read) {
        const int waitMs = whole && read > 0 ? MillisecondsLeft(deadline) : timeoutMs;
        std::string line;
        try {
            if (whole && waitMs < 1) {
                throw TCPSocketTimeoutException(
                    StringFormat("MTAConnection::ReadReply - the MTA's reply did not end within %d ms", timeoutMs)
                        .ToString());
            }
            line = GetLine(waitMs);
        } catch (const TCPSocketTimeoutException&) {
            // The MTA may answer yet, and reads on: its state is unknown.
            m_abandoned = true;
            throw;
        }
        if (line.empty()) {
            m_failed = true;
            throw SocketException("MTAConnection::ReadReply - the MTA closed the connection");
        }
        if (!IsReplyLine(line)) {
            m_failed = true;
            throw SocketException("MTAConnection::ReadReply - a reply line outside the SMTP grammar: " + PrintableAscii(line));
        }
        const bool last = IsLastReplyLine(line);
        if (!last && reply.lines.size() + 1 >= kMaximumReplyLines) {
            if (longReply == LongReply::kFails) {
                m_failed = true;
                throw SocketException("MTAConnection::ReadReply - the MTA's reply does not end");
            }
            ++dropped;
            continue;
        }
        reply.lines.push_back(std::move(line));
        if (last) {
            break;
        }
    }
    if (dropped > 0) {
        fwk::Logger::Log(fwk::kLogWarning, "MTAConnection::ReadReply - Email ID(%d) %zu lines of the MTA's reply were not kept",
                         EmailId(), dropped);
    }
    reply.code = ReplyCode(reply.lines.back());
    m_lastCode = reply.code;
    m_pendingReplies -= std::min<size_t>(m_pendingReplies, 1);
    return reply;
}

MTAConnection::Reply MTAConnection::Exchange(const std::string& line, bool secret)
{
    PutLine(line, secret);
    return ReadReply();
}

void MTAConnection::Send(std::string_view bytes)
{
    CheckStopBound();
    int sent = 0;
    Guarded([&] { m_socket->Write(bytes.data(), static_cast<int>(bytes.size()), sent, m_timeoutMs); });
    if (sent != static_cast<int>(bytes.size())) {
        m_failed = true;
        throw SocketException("MTAConnection::Send - the MTA stopped taking the mail");
    }
}

void MTAConnection::SendCommands(std::string_view block, size_t count)
{
    m_pendingReplies += count;
    Send(block);
}

void MTAConnection::SendData(const std::vector<std::string>& headerLines, bool headerEnded,
                             const std::optional<std::vector<std::string>>& rewrittenBody, std::string_view bodyText)
{
    std::string block;
    const auto add = [&](std::string_view line) {
        LogRawLine(line);
        SMTPLineWriter::AppendDataLine(block, line);
    };
    for (const std::string& line : headerLines) {
        add(line);
    }
    if (headerEnded) {
        add("");
    }
    if (rewrittenBody) {
        for (const std::string& line : *rewrittenBody) {
            add(line);
        }
    } else {
        AddBodyText(block, bodyText);
    }
    LogRawLine(".");
    SMTPLineWriter::AppendEndOfData(block);
    CheckMTAIsSilent();
    // The end of data is answered like a command.
    ++m_pendingReplies;
    Send(block);
    ++m_mails;
}

void MTAConnection::CheckMTAIsSilent()
{
    // The reply to a mail's data comes after its end: a reply before it,
    // taken as the one to the end, would pass for the MTA's verdict.
    if (Guarded([&] { return m_socket->HasInput(); })) {
        m_failed = true;
        throw OutOfSequence("MTAConnection::SendData - the MTA sent a reply (or closed) before the end of the mail's data");
    }
}

void MTAConnection::AddBodyText(std::string& block, std::string_view body)
{
    // The body goes out from the mail's own text, never held twice: a mail
    // of ordinary size in one write, a large one in pieces of about this
    // size.
    constexpr size_t kWriteSize = 64 * 1024;
    size_t position = 0;
    std::string_view line;
    while (NextLine(body, position, line)) {
        LogRawLine(line);
        SMTPLineWriter::AppendDataLine(block, line);
        if (block.size() >= kWriteSize) {
            Send(block);
            block.clear();
        }
    }
}

void MTAConnection::LogRawLine(std::string_view line) const
{
    if (g_rawMTA) {
        fwk::Logger::Log(fwk::kLogDebug, "MTAConnection::LogRawLine: Email ID(%d) raw smtp - %.*s", EmailId(),
                         static_cast<int>(line.size()), line.data());
    }
}

void MTAConnection::Keep(int milliseconds)
{
    m_kept = true;
    MTAIdleTimer::Instance().Start(m_watch, m_socket->GetHandle(), EmailId(), milliseconds, IsRawLogging());
}

bool MTAConnection::Resume()
{
    if (!m_kept) {
        return IsOpen();
    }
    m_kept = false;
    if (MTAIdleTimer::Instance().Withdraw(m_watch)) {
        return true;
    }
    CloseSocket();
    return false;
}

void MTAConnection::Close()
{
    if (m_kept && !Resume()) {
        return;
    }
    if (MayQuit()) {
        try {
            // As an MTA's own client does: QUIT, without waiting for the 221.
            WriteLine(kQuit, false, kQuitWaitMs);
        } catch (const StdException& e) {
            // The session no longer needs this connection.
            fwk::Logger::Log(fwk::kLogDebug, "MTAConnection::Close - QUIT - %s", e.what());
        }
    }
    CloseSocket();
}

void MTAConnection::CloseSocket()
{
    try {
        m_socket->Close();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "MTAConnection::CloseSocket - %s", e.what());
    }
}
