#include "engine/SMTPChannel.h"

#include "database/ConfigureTable.h"
#include "database/DomainTable.h"
#include "database/TrackTable.h"
#include "database/TrustedIPTable.h"
#include "engine/ReportSpamLink.h"
#include "engine/SMTPChannelException.h"
#include "engine/SMTPSocketQueue.h"
#include "engine/VerdictHeaders.h"
#include "framework/Config.h"
#include "framework/DateTime.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/SystemStatus.h"
#include "framework/net/IPAddress.h"
#include "framework/net/SocketException.h"
#include "mail/EmailException.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cstddef>
#include <memory>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kMTAStatusSlot = 4;
constexpr const char* kNoMTAStatus = " No MTA server available";
constexpr const char* kNoDomainsStatus = " No Working Domains please update Settings->Domains";
constexpr const char* kMTADownReply = "451 smtp server (KD), please try again later";
constexpr const char* kMTAFailedReply = "451 smtp server, please try again later";
constexpr const char* kRelayRefused = "550 5.7.1 Relay not allowed";
constexpr const char* kRelayRefusedLimit = "550 5.7.1 Relay not allowed, multiple failures, bye...";
constexpr const char* kMTARefusedLimit = "550 5.7.1 smtp server, multiple failures, bye...";
constexpr const char* kLocalDataReply = "354 Enter mail, end with \".\" on a line by itself";
constexpr const char* kNotImplementedReply = "502 5.5.1 Command not implemented";
constexpr const char* kUnreadableReply = "500 5.5.2 Syntax error, command unrecognized";
constexpr const char* kTooManyConnectionsReply = "421 4.7.0 Too many connections from your address";
constexpr const char* kDroppedLastExtension = "250 HELP";
constexpr const char* kProductGreeting = "%s %sBrevanta Enterprise Server (ZARN) version %s";
constexpr const char* kSecretLogText = "AUTH ...";
constexpr const char* kDefaultRefusal = "Rejected, possibly spam.";
constexpr const char* kSilentRefusal = "250 ok";
constexpr const char* kGreyListedReply = "451 smtp server, please try again later.";
constexpr const char* kByeReply = "221 bye";
constexpr const char* kShuttingDownReply = "421 4.3.2 Service shutting down";
constexpr const char* kDataEnd = ".";
constexpr const char* kLineEnd = "\r\n";
constexpr int kNoRelayTimeoutMs = 1000;
constexpr int kEmptyEnvelopeLineLimit = 3;
constexpr size_t kCodeLength = 3;

// Extension keywords the proxy cannot pass on: it reads line by line, sends
// no TLS and takes the mail in itself.
constexpr std::array<const char*, 9> kDroppedExtensions = {
    "STARTTLS", "SSL", "GSSAPI", "CHUNKING", "PIPELINING", "XEXCH50", "EXPS", "TURN", "HELP",
};
// The EHLO keyword that lets a replay send its envelope as one group.
constexpr std::string_view kPipeliningKeyword = "PIPELINING";
// The most lines of one pipelined group: their replies always fit the
// socket buffers, so neither side can stall the other.
constexpr size_t kMaximumGroupLines = 100;
// A replay cannot answer a fresh challenge.
constexpr const char* kReplayDroppedExtension = "CRAM-MD5";

std::atomic<int> g_liveChannels{0};
// Wakes a listener that waits for a free channel.
std::mutex g_channelEndLock;
std::condition_variable g_channelEnded;
// The sessions serving each client address now.
std::mutex g_addressLock;
std::map<uint32_t, int> g_sessionsByAddress;
std::atomic<int> g_channelLimit{SMTPChannel::kInitialChannelLimit};
std::atomic<int> g_servingSessions{0};
std::atomic<bool> g_rawClient{false};
std::atomic<bool> g_rawMTA{false};
std::atomic<bool> g_stopping{false};

// The sessions serving a client, so shutdown can reach them. A channel is
// listed only while its client handle is open and unchanged.
struct ServingList {
    std::mutex lock;
    std::vector<SMTPChannel*> channels;
};

ServingList& Serving()
{
    static ServingList list;
    return list;
}

bool IsOn(const char* name, int defaultValue)
{
    return Config::GetInt(name, defaultValue) == 1;
}

std::string ReplyCode(const std::string& reply)
{
    return reply.substr(0, kCodeLength);
}

// The last line of a reply has no "-" after its code.
bool IsLastReplyLine(const std::string& line)
{
    return line.size() <= kCodeLength || line[kCodeLength] != '-';
}

bool StartsWithNoCase(const std::string& text, std::string_view prefix)
{
    return text.size() >= prefix.size() && CompareNoCase(std::string_view(text).substr(0, prefix.size()), prefix) == 0;
}

// What follows a header field's name, when there is anything.
std::optional<std::string> FieldValue(const std::string& line, std::string_view name)
{
    if (line.size() <= name.size() || !StartsWithNoCase(line, name)) {
        return std::nullopt;
    }
    return line.substr(name.size());
}

std::string JoinReply(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += text.empty() ? line : " " + line;
    }
    return text;
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

void CloseSocket(Socket& socket, const char* which)
{
    try {
        socket.Destroy();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel - closing the %s socket - %s", which, e.what());
    }
}

// Counts a session against its client's address while it serves.
class AddressSlot {
public:
    explicit AddressSlot(uint32_t address) : m_address(address)
    {
        const std::lock_guard<std::mutex> lock(g_addressLock);
        m_count = ++g_sessionsByAddress[m_address];
    }
    ~AddressSlot()
    {
        const std::lock_guard<std::mutex> lock(g_addressLock);
        const auto found = g_sessionsByAddress.find(m_address);
        if (found != g_sessionsByAddress.end() && --found->second <= 0) {
            g_sessionsByAddress.erase(found);
        }
    }
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;

    // The address's sessions, this one included, when it began.
    int Count() const { return m_count; }

private:
    uint32_t m_address;
    int m_count = 0;
};

// Counts and lists a session as serving from its start until just before
// its sockets close.
class ServingSession {
public:
    explicit ServingSession(SMTPChannel* channel) : m_channel(channel)
    {
        ++g_servingSessions;
        std::lock_guard<std::mutex> lock(Serving().lock);
        Serving().channels.push_back(channel);
    }
    ~ServingSession()
    {
        {
            std::lock_guard<std::mutex> lock(Serving().lock);
            std::erase(Serving().channels, m_channel);
        }
        --g_servingSessions;
    }
    ServingSession(const ServingSession&) = delete;
    ServingSession& operator=(const ServingSession&) = delete;

private:
    SMTPChannel* m_channel;
};

// Flips the channel's waiting mark for the span of one command read.
class AwaitingCommand {
public:
    explicit AwaitingCommand(std::atomic<bool>& mark) : m_mark(mark) { m_mark = true; }
    ~AwaitingCommand() { m_mark = false; }
    AwaitingCommand(const AwaitingCommand&) = delete;
    AwaitingCommand& operator=(const AwaitingCommand&) = delete;

private:
    std::atomic<bool>& m_mark;
};

}  // namespace

SMTPChannel::SMTPChannel()
{
    fwk::LogInstance scope("SMTPChannel::SMTPChannel", fwk::kLogDebugThread);
    ++g_liveChannels;
}

SMTPChannel::~SMTPChannel()
{
    fwk::LogInstance scope("SMTPChannel::~SMTPChannel", fwk::kLogDebugThread);
    {
        const std::lock_guard<std::mutex> lock(g_channelEndLock);
        --g_liveChannels;
    }
    g_channelEnded.notify_all();
}

void SMTPChannel::WaitForChannelEnd(int milliseconds)
{
    std::unique_lock<std::mutex> lock(g_channelEndLock);
    const int live = g_liveChannels.load();
    g_channelEnded.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [live] { return g_liveChannels.load() < live; });
}

int SMTPChannel::GetAddressLimit()
{
    return std::max(1, g_channelLimit.load() / 2);
}

bool SMTPChannel::IsMaxChannel()
{
    return g_liveChannels.load() >= g_channelLimit.load();
}

int SMTPChannel::GetLiveChannelCount()
{
    return g_liveChannels.load();
}

int SMTPChannel::GetChannelLimit()
{
    return g_channelLimit.load();
}

int SMTPChannel::GetServingSessionCount()
{
    return g_servingSessions.load();
}

void SMTPChannel::SetRawLogging(bool client, bool mta)
{
    g_rawClient = client;
    g_rawMTA = mta;
}

void SMTPChannel::StopSessions()
{
    g_stopping = true;
    std::lock_guard<std::mutex> lock(Serving().lock);
    for (SMTPChannel* channel : Serving().channels) {
        // Ends the blocked read as if the client had closed; the session
        // then sees the stop and answers 421. The sending side stays open.
        if (channel->m_awaitingCommand && channel->m_client.HasHandle()) {
            ::shutdown(channel->m_client.GetHandle(), SHUT_RD);
        }
    }
}

void SMTPChannel::CutSessions()
{
    g_stopping = true;
    std::lock_guard<std::mutex> lock(Serving().lock);
    for (SMTPChannel* channel : Serving().channels) {
        if (channel->m_client.HasHandle()) {
            ::shutdown(channel->m_client.GetHandle(), SHUT_RDWR);
        }
    }
}

void SMTPChannel::ResumeSessions()
{
    g_stopping = false;
}

// ---------------------------------------------------------------------------
// Reply tests

bool SMTPChannel::FilterExtension(const std::string& line, bool useReplay)
{
    for (const char* keyword : kDroppedExtensions) {
        if (line.find(keyword) != std::string::npos) {
            return false;
        }
    }
    return !(useReplay && line.find(kReplayDroppedExtension) != std::string::npos);
}

std::string SMTPChannel::CheckFQDN(const std::string& greeting)
{
    constexpr size_t kNameStart = 4;
    if (greeting.size() < kNameStart + 1) {
        return {};
    }
    const size_t blank = greeting.find(' ', kNameStart);
    if (blank == std::string::npos) {
        return {};
    }
    return greeting.substr(kNameStart, blank - kNameStart + 1);
}

bool SMTPChannel::CheckRelayResponse(const std::string& reply, const char* expected, std::string& code)
{
    code = ReplyCode(reply);
    return code == expected;
}

bool SMTPChannel::IsRelayResponse(const std::string& reply, const char* expected)
{
    return ReplyCode(reply) == expected;
}

// ---------------------------------------------------------------------------
// Channel and thread

void SMTPChannel::Create(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS)
{
    fwk::LogInstance scope("SMTPChannel::Create", fwk::kLogDebugThread);
    std::unique_ptr<SMTPChannel> self(this);
    m_nonBlocking = nonBlocking;
    SMTPSocketQueue& pool = SMTPSocketQueue::Instance();
    if (Config::GetInt("smtp_thread_pool_max", 0) != 0 && pool.GetWaiting() > 0 &&
        pool.HandOff(MakePointer<SocketIP>(handle, peerAddress))) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::Create - add to queue");
        return;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::Create - new %d", GetLiveChannelCount());
    try {
        m_client.Attach(handle, peerAddress, nonBlocking);
    } catch (...) {
        if (!m_client.HasHandle()) {
            ::close(handle);
        }
        throw;
    }
    if (!ThreadedObject::CreateAutoDeleteThread(std::unique_ptr<ThreadedObject>(self.release()))) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::Create - the session thread could not be started");
    }
}

void SMTPChannel::Destroy()
{
    fwk::LogInstance scope("SMTPChannel::Destroy", fwk::kLogDebugThread);
    CloseSockets();
    ThreadedObject::Destroy();
}

void SMTPChannel::CloseSockets()
{
    CloseSocket(m_relay, "relay");
    CloseSocket(m_client, "client");
}

int SMTPChannel::ObjectThreadMethod()
{
    fwk::LogInstance scope("SMTPChannel::ObjectThreadMethod", fwk::kLogDebugThread);
    try {
        do {
            RunSession();
        } while (TakeNextConnection());
    } catch (const SocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in SMTPChannel::ObjectThreadMethod - SocketException - %s",
                         e.what());
        CloseSockets();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in SMTPChannel::ObjectThreadMethod - StdException - %s",
                         e.what());
        CloseSockets();
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in SMTPChannel::ObjectThreadMethod - exception - %s",
                         e.what());
        CloseSockets();
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in SMTPChannel::ObjectThreadMethod");
        CloseSockets();
    }
    return 0;
}

void SMTPChannel::RunSession()
{
    // The sockets close only once shutdown can no longer reach them.
    {
        const ServingSession serving(this);
        RunListedSession();
    }
    CloseSockets();
}

void SMTPChannel::RunListedSession()
{
    StartSession();
    const AddressSlot slot(m_context.GetClientIP());
    try {
        if (slot.Count() > GetAddressLimit() && IsLimitedAddress()) {
            RefuseBusyAddress();
        }
        ConnectToRelay();
        RunStates();
    } catch (const SMTPChannelQuitNoRelayException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::ObjectThreadMethod - SMTPChannelQuitNoRelayException - %s",
                         e.what());
    } catch (const SMTPChannelQuitException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::ObjectThreadMethod - SMTPChannelQuitException - %s", e.what());
    } catch (const SMTPChannelException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ObjectThreadMethod - SMTPChannelException - %s", e.what());
    } catch (const TCPSocketTimeoutException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::ObjectThreadMethod - TCPSocketTimeoutException - %s",
                         e.what());
    } catch (const TCPSocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ObjectThreadMethod - TCPSocketException - %s", e.what());
    } catch (const SocketClosedException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::ObjectThreadMethod - SocketClosedException - %s", e.what());
    } catch (const SocketException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::ObjectThreadMethod - SocketException - %s", e.what());
    } catch (const EmailException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::ObjectThreadMethod - EmailException - %s", e.what());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ObjectThreadMethod - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ObjectThreadMethod - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in SMTPChannel::ObjectThreadMethod");
    }
}

void SMTPChannel::StartSession()
{
    updateEnvironment();
    m_context.NewEmail();
    m_contentType.clear();
    m_contentTransferEncoding.clear();
    m_record.Clear();
    m_headerLines.clear();
    m_bodyLines.clear();
    m_bodyRewritten = false;
    m_failures = 0;
    m_emptyBodyLines = 0;
    m_emptyEnvelopeLines = 0;
    m_challengePending = false;
    m_authStart.reset();
    m_state = State::kWelcome;
    m_relayUnavailable = false;
    m_helo.clear();
    m_context.SetTrusted(false);

    uint32_t clientAddress = m_client.GetPeerAddress();
#ifdef ZARN_TEST_BUILD
    // Test builds only: lets a test on 127.0.0.1 play a client elsewhere.
    // Only from 127.0.0.1: a test connecting from another loopback address
    // plays a local client beside the outside one.
    in_addr replaced{};
    if (!m_settings.testClientIp.empty() && clientAddress == htonl(INADDR_LOOPBACK) &&
        inet_pton(AF_INET, m_settings.testClientIp.c_str(), &replaced) == 1) {
        clientAddress = replaced.s_addr;
    }
#endif
    m_context.SetClientIP(clientAddress);
    m_clientText = IPToString(clientAddress);

    const bool sniff = !m_settings.snifferFile.empty() && m_client.GetPeerText() == m_settings.snifferIp;
    m_client.SetSniffer(sniff, sniff ? m_settings.snifferFile : std::string());
}

bool SMTPChannel::IsLimitedAddress()
{
    const uint32_t address = m_context.GetClientIP();
    if (!IsPublicIP(address)) {
        return false;
    }
    return !(m_settings.useTrustedIp && TrustedIPTable().Match(address) != 0);
}

void SMTPChannel::RefuseBusyAddress()
{
    // One address must not take every channel from the other clients.
    PutClientLine(kTooManyConnectionsReply);
    throw SMTPChannelQuitException(
        StringFormat("SMTPChannel::ObjectThreadMethod - too many connections from %s", m_clientText.c_str())
            .ToString());
}

void SMTPChannel::RunStates()
{
    while (true) {
        try {
            m_state = RunState(m_state);
        } catch (const SMTPChannelRSETException& e) {
            fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::ObjectThreadMethod - SMTPChannelRSETException - %s",
                             e.what());
            Reset();
        }
    }
}

SMTPChannel::State SMTPChannel::RunState(State state)
{
    switch (state) {
    case State::kWelcome:
        return Welcome();
    case State::kHandshaking:
        return Handshaking();
    case State::kCollectHeader:
        return CollectHeader();
    case State::kCollectBody:
        return CollectBody();
    case State::kEnding:
        return Ending();
    }
    throw SMTPChannelQuitException("SMTPChannel::ObjectThreadMethod - Unknown state - QUIT");
}

void SMTPChannel::Reset()
{
    m_context.NewEmail();
    m_contentType.clear();
    m_contentTransferEncoding.clear();
    m_record.envelope.clear();
    m_headerLines.clear();
    m_bodyLines.clear();
    m_bodyRewritten = false;
    m_emptyBodyLines = 0;
    m_emptyEnvelopeLines = 0;
    m_authStart.reset();
    m_state = State::kCollectHeader;
}

bool SMTPChannel::TakeNextConnection()
{
    const Pointer<SocketIP> next = SMTPSocketQueue::Instance().Park(m_settings.poolMax);
    if (!next) {
        return false;
    }
    m_client.Attach(next->GetHandle(), next->GetPeerAddress(), m_nonBlocking);
    return true;
}

// ---------------------------------------------------------------------------
// Settings

void SMTPChannel::updateEnvironment()
{
    if (Config::GetVersion() != m_configVersion) {
        m_configVersion = Config::GetVersion();
        ReadRegistrySettings();
    }
    if (ConfigureTable::ChangeCount() != m_configureCount) {
        m_configureCount = ConfigureTable::ChangeCount();
        ReadDatabaseSettings();
    }
}

void SMTPChannel::ReadRegistrySettings()
{
    m_settings.useMultiFailure = IsOn("use_multi_failure", 1);
    m_settings.maxMultiFailure = Config::GetInt("max_multi_failure", 3);
    m_settings.mtaTimeoutMs = Config::GetInt("mta_timeout", 30000);
    m_settings.clientTimeoutMs = Config::GetInt("client_read_timeout", 5000);
    m_settings.useCheckDomains = IsOn("use_check_domains", 1);
    m_settings.useTrustedIp = IsOn("use_trusted_ip", 1);
    m_settings.snifferIp = Config::GetString("sniffer_ip", "0.0.0.0");
    m_settings.snifferFile = Config::GetString("sniffer_file", "");
    m_settings.poolMax = Config::GetInt("smtp_thread_pool_max", 0);
    m_settings.useReplay = IsOn("use_replay", 1);
    m_settings.deliveredIdBase64 = IsOn("deliveredID_base64", 1);
    g_channelLimit = Config::GetInt("max_smtp_channel", 8);
    m_settings.useMtaConnectionMessage = IsOn("use_mta_connection_message", 0);
    m_settings.maxNoBodyMessage = Config::GetInt("max_no_body_message", 1000);
#ifdef ZARN_TEST_BUILD
    m_settings.testClientIp = Config::GetString("test_client_ip", "");
#endif
}

void SMTPChannel::ReadDatabaseSettings()
{
    m_settings.mtaHostname = ConfigureTable::Get("mta_hostname", "localhost");
    m_settings.mtaPort = ConfigureTable::Get("mta_port", "26");
    m_settings.useRejected = ConfigureTable::GetInt("use_rejected", 1) == 1;
    if (m_settings.mtaHostname != m_relayHost || m_settings.mtaPort != m_relayPort) {
        // Another MTA: the relay socket must resolve its host list again.
        m_relay.ClearHosts();
    }
    m_relayHost = m_settings.mtaHostname;
    m_relayPort = m_settings.mtaPort;
}

// ---------------------------------------------------------------------------
// State handlers

SMTPChannel::State SMTPChannel::Welcome()
{
    if (m_relayUnavailable) {
        PutClientLine(kMTADownReply);
        SetSystemStatus(kMTAStatusSlot, kNoMTAStatus);
        throw SMTPChannelException("SMTPChannel::Welcome - No MTA server available");
    }
    std::string greeting;
    if (m_settings.useMtaConnectionMessage) {
        greeting = m_greeting + " (KD)";
    } else {
        // The host comes from the first line only: a multi-line greeting
        // must not break the client's greeting into several.
        const std::string host = CheckFQDN(FirstLine(m_greeting));
        greeting = StringFormat(kProductGreeting, ReplyCode(m_greeting).c_str(), host.c_str(),
                                Config::GetVersionText().c_str())
                       .ToString();
    }
    PutClientLine(greeting);
    return State::kHandshaking;
}

SMTPChannel::State SMTPChannel::Handshaking()
{
    if (m_relayUnavailable) {
        PutClientLine(kMTAFailedReply);
        return State::kWelcome;
    }
    const ClientLine line = ReadClientLine();
    if (const char* local = LocalAnswer(line.command.GetVerb())) {
        m_record.handshake.pop_back();
        PutClientLine(local);
        return State::kHandshaking;
    }
    // The client's line gets the MTA's whole reply to it, and nothing else.
    const MTAReply reply = ExchangeWithMTA(line.text, line.secret);
    PassReply(reply, true);
    if (reply.code != "250") {
        // A replay must not repeat what the MTA refused (an AUTH before
        // EHLO would fail every later delivery of the session).
        m_record.handshake.pop_back();
        return State::kHandshaking;
    }
    constexpr size_t kVerbAndSeparator = 5;
    if (line.text.size() > kVerbAndSeparator) {
        m_helo = line.text.substr(kVerbAndSeparator);
    }
    m_context.SetHelo(m_helo);
    return State::kCollectHeader;
}

SMTPChannel::State SMTPChannel::CollectHeader()
{
    const ClientLine line = ReadClientLine();
    if (!CheckDomain(line.command)) {
        return RefuseRelay();
    }
    if (m_relayUnavailable) {
        PutClientLine(kMTAFailedReply);
        return State::kWelcome;
    }
    if (line.command.GetVerb() == SMTPVerb::kData) {
        return Data();
    }
    if (const char* local = LocalAnswer(line.command.GetVerb())) {
        m_record.envelope.pop_back();
        return MTARefused(MTAReply{{local}, ReplyCode(local)});
    }
    const MTAReply reply = ExchangeWithMTA(line.text, line.secret);
    if (reply.code == "200" || reply.code == "250" || reply.code == "235") {
        if (reply.code == "235") {
            m_authStart.reset();
        }
        Accepted(line, reply);
        return State::kCollectHeader;
    }
    if (reply.code == "334") {
        if (!m_authStart && line.command.GetVerb() == SMTPVerb::kAuth) {
            m_authStart = m_record.envelope.size() - 1;
        }
        PassReply(reply, false);
        return State::kCollectHeader;
    }
    ForgetRefusedLine();
    return MTARefused(reply);
}

const char* SMTPChannel::LocalAnswer(SMTPVerb verb)
{
    switch (verb) {
    case SMTPVerb::kBdat:
        // Chunked data would reach the MTA past the filters.
    case SMTPVerb::kStartTls:
        // TLS bytes cannot pass a line proxy, and the EHLO reply hides it.
        return kNotImplementedReply;
    case SMTPVerb::kUnreadable:
        return kUnreadableReply;
    default:
        return nullptr;
    }
}

void SMTPChannel::ForgetRefusedLine()
{
    std::vector<SMTPRecordedLine>& envelope = m_record.envelope;
    // A refused step of an AUTH exchange takes the whole exchange with it.
    const size_t from = m_authStart.value_or(envelope.empty() ? 0 : envelope.size() - 1);
    if (from < envelope.size()) {
        envelope.erase(envelope.begin() + static_cast<std::ptrdiff_t>(from), envelope.end());
    }
    m_authStart.reset();
}

SMTPChannel::State SMTPChannel::Ending()
{
    ReadClientLine();
    throw SMTPChannelQuitException("SMTPChannel::GetClientLine - QUIT");
}

SMTPChannel::State SMTPChannel::Data()
{
    MTAReply reply;
    if (m_settings.useReplay) {
        QuitRelay();
        reply = MTAReply{{kLocalDataReply}, ReplyCode(kLocalDataReply)};
    } else {
        reply = ExchangeWithMTA("DATA", false);
    }
    PassReply(reply, false);
    return reply.code == "354" ? State::kCollectBody : State::kCollectHeader;
}

SMTPChannel::State SMTPChannel::RefuseRelay()
{
    // A refused line must never reach the MTA, not even in a replay.
    m_record.envelope.pop_back();
    if (++m_failures >= m_settings.maxMultiFailure) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::CollectHeader - %s", kRelayRefusedLimit);
        PutClientLine(kRelayRefusedLimit);
        return State::kEnding;
    }
    PutClientLine(kRelayRefused);
    return State::kCollectHeader;
}

SMTPChannel::State SMTPChannel::MTARefused(const MTAReply& reply)
{
    if (!m_settings.useMultiFailure) {
        PassReply(reply, false);
        return State::kCollectHeader;
    }
    if (++m_failures >= m_settings.maxMultiFailure) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::CollectHeader - %s", kMTARefusedLimit);
        // A temporary refusal must stay temporary, or the client would
        // bounce what the MTA would take later: it gets the MTA's own reply.
        if (reply.code.starts_with('4')) {
            PassReply(reply, false);
        } else {
            PutClientLine(kMTARefusedLimit);
        }
        return State::kEnding;
    }
    PassReply(reply, false);
    return State::kCollectHeader;
}

void SMTPChannel::Accepted(const ClientLine& line, const MTAReply& reply)
{
    if (reply.code == "235") {
        m_context.SetAuthenticated(true);
    }
    const SMTPVerb verb = line.command.GetVerb();
    PassReply(reply, verb == SMTPVerb::kEhlo || verb == SMTPVerb::kHelo);
    if (verb != SMTPVerb::kMail && verb != SMTPVerb::kRcpt) {
        return;
    }
    const std::optional<std::string> address = line.command.ExtractAddress();
    if (verb == SMTPVerb::kMail) {
        if (!address) {
            throw SMTPChannelException("SMTPChannel::CollectHeader - MAIL FROM: invalid");
        }
        m_context.SetMailFrom(*address);
        return;
    }
    if (!address) {
        throw SMTPChannelException("SMTPChannel::CollectHeader - RCPT TO: invalid");
    }
    m_context.AddRecipient(*address);
}

// ---------------------------------------------------------------------------
// Client lines

std::string SMTPChannel::GetClientLine()
{
    return ReadClientLine().text;
}

SMTPChannel::ClientLine SMTPChannel::ReadClientLine()
{
    const int timeoutMs = m_state == State::kEnding ? kEndingTimeoutMs : m_settings.clientTimeoutMs;
    // The end of the connection is no line, and a line must end in time.
    std::string raw = m_state == State::kCollectBody ? m_client.ReadWholeLine(timeoutMs) : ReadCommandText(timeoutMs);
    std::string text = raw;
    // The line end is LF alone: a CR left inside the line must not become
    // a line end at the MTA. The mail itself gets the line as sent.
    std::replace(text.begin(), text.end(), '\r', ' ');
    ClientLine line{std::move(text), std::move(raw), SMTPCommand::Parse(std::string_view()), false};
    if (m_state == State::kCollectBody) {
        // The mail itself: no command is read in it.
        if (g_rawClient) {
            fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::GetClientLine: Email ID(%d) raw smtp - size(%d) %s",
                             EmailId(), static_cast<int>(line.text.size()), line.text.c_str());
        }
        if (m_headerLines.empty() && line.text.size() == 4 && CompareNoCase(line.text, "quit") == 0) {
            throw SMTPChannelQuitException("SMTPChannel::GetClientLine - QUIT");
        }
        if (!line.text.empty()) {
            m_emptyBodyLines = 0;
        } else if (++m_emptyBodyLines >= m_settings.maxNoBodyMessage) {
            throw SMTPChannelQuitException("SMTPChannel::GetClientLine - no body message QUIT");
        }
        return line;
    }

    line.command = SMTPCommand::Parse(line.text);
    line.secret = m_challengePending || line.command.GetVerb() == SMTPVerb::kAuth;
    m_challengePending = false;
    const char* logged = line.secret ? kSecretLogText : line.text.c_str();
    if (g_rawClient) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::GetClientLine: Email ID(%d) raw smtp - size(%d) %s", EmailId(),
                         static_cast<int>(line.text.size()), logged);
    } else if (m_state != State::kHandshaking) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::GetClientLine: Email ID(%d) %s", EmailId(), logged);
    }

    const SMTPVerb verb = line.command.GetVerb();
    if (verb == SMTPVerb::kQuit) {
        RelayQuit();
    }
    if (verb == SMTPVerb::kRset && (m_state == State::kCollectHeader || m_state == State::kEnding)) {
        RelayReset();
    }
    if (m_state == State::kCollectHeader) {
        if (!line.text.empty()) {
            m_emptyEnvelopeLines = 0;
        } else if (++m_emptyEnvelopeLines >= kEmptyEnvelopeLineLimit) {
            throw SMTPChannelQuitException("SMTPChannel::GetClientLine - no header message QUIT");
        }
    }
    if (m_state == State::kEnding) {
        throw SMTPChannelQuitException("SMTPChannel::GetClientLine - QUIT");
    }
    if (m_state == State::kHandshaking) {
        m_record.handshake.push_back({line.text, line.secret});
    } else if (m_state == State::kCollectHeader) {
        // What is replayed is what the proxy read: DATA without any argument.
        m_record.envelope.push_back({verb == SMTPVerb::kData ? "DATA" : line.text, line.secret});
    }
    return line;
}

std::string SMTPChannel::ReadCommandText(int timeoutMs)
{
    const AwaitingCommand awaiting(m_awaitingCommand);
    if (g_stopping) {
        RefuseForShutdown();
    }
    std::string text;
    try {
        text = m_client.ReadWholeLine(timeoutMs);
    } catch (const StdException&) {
        if (g_stopping) {
            RefuseForShutdown();
        }
        throw;
    }
    if (g_stopping) {
        RefuseForShutdown();
    }
    return text;
}

void SMTPChannel::RefuseForShutdown()
{
    try {
        PutClientLine(kShuttingDownReply);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::GetClientLine - the client is gone - %s", e.what());
    }
    throw SMTPChannelQuitException("SMTPChannel::GetClientLine - service shutting down");
}

void SMTPChannel::RelayQuit()
{
    PassReply(ExchangeWithMTA("QUIT", false), false);
    throw SMTPChannelQuitException("SMTPChannel::GetClientLine - QUIT");
}

void SMTPChannel::RelayReset()
{
    const MTAReply reply = ExchangeWithMTA("RSET", false);
    PassReply(reply, false);
    if (reply.code == "250") {
        throw SMTPChannelRSETException("SMTPChannel::GetClientLine - RSET");
    }
    throw SMTPChannelQuitException("SMTPChannel::GetClientLine - QUIT while RSET");
}

void SMTPChannel::PutClientLine(const std::string& line)
{
    LogClientLine(line);
    m_client.WriteLine(line, m_settings.clientTimeoutMs);
}

void SMTPChannel::LogClientLine(const std::string& line) const
{
    if (g_rawClient) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::PutClientLine: Email ID(%d) raw smtp - %s", EmailId(),
                         line.c_str());
    } else if (m_state != State::kHandshaking && m_state != State::kCollectBody) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::PutClientLine: Email ID(%d) From Relay(%s) To Client IP(%s) %s",
                         EmailId(), m_relayHost.c_str(), m_clientText.c_str(), line.c_str());
    }
}

bool SMTPChannel::CheckDomain(const SMTPCommand& command)
{
    if (!m_settings.useCheckDomains || !IsPublicIP(m_context.GetClientIP()) || m_context.IsAuthenticated()) {
        return true;
    }
    if (NoWorkingDomains()) {
        fwk::Logger::Log(fwk::kLogWarning,
                         "SMTPChannel::CheckDomain failed. No Working Domains please update Settings->Domains");
        SetSystemStatus(kMTAStatusSlot, kNoDomainsStatus);
        return false;
    }
    if (command.GetVerb() != SMTPVerb::kRcpt) {
        return true;
    }
    if (m_settings.useTrustedIp && (m_context.IsTrusted() || TrustedIPTable().Match(m_context.GetClientIP()) != 0)) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::CheckDomain - Email ID(%d) (found in TrustedIPs)...", EmailId());
        m_context.SetTrusted(true);
        return true;
    }
    const std::optional<std::string> domain = command.RecipientDomain();
    if (!domain) {
        throw SMTPChannelException("SMTPChannel::CheckDomain - RCPT TO: invalid");
    }
    // An empty domain is a form the MTA could route elsewhere: a relay attempt.
    return !domain->empty() && IsDomainAllowed(*domain);
}

bool SMTPChannel::NoWorkingDomains()
{
    return DomainTable().Count() == 0;
}

bool SMTPChannel::IsDomainAllowed(const std::string& domain)
{
    if (DomainTable().Find(domain) != 0) {
        return true;
    }
    fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::CheckDomain failed %s", domain.c_str());
    return false;
}

// ---------------------------------------------------------------------------
// The relay connection

void SMTPChannel::ConnectToRelay()
{
    try {
        m_relay.Connect(m_relayHost, m_relayPort, true, kSocketTimeoutMs, false);
        const MTAReply greeting = ReadMTAReply();
        m_greeting.clear();
        for (const std::string& line : greeting.lines) {
            m_greeting += m_greeting.empty() ? line : "\r\n" + line;
        }
        if (IsRelayResponse(m_greeting, "220")) {
            return;
        }
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ConnectToRelay - the MTA greeted with %s",
                         FirstLine(m_greeting).c_str());
    } catch (const SMTPChannelException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ConnectToRelay - SMTPChannelException - %s", e.what());
    } catch (const TCPSocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ConnectToRelay - TCPSocketException - %s", e.what());
    } catch (const SocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ConnectToRelay - SocketException - %s", e.what());
    } catch (const SocketClosedException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::ConnectToRelay - SocketClosedException - %s", e.what());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ConnectToRelay - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::ConnectToRelay - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in SMTPChannel::ConnectToRelay");
    }
    CloseSocket(m_relay, "relay");
    m_relayUnavailable = true;
}

void SMTPChannel::QuitRelay()
{
    try {
        PutMTALine("QUIT", false);
    } catch (const StdException& e) {
        // The session no longer needs this connection.
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::QuitRelay - %s", e.what());
    }
    CloseSocket(m_relay, "relay");
}

void SMTPChannel::PutMTALine(const std::string& line, bool secret)
{
    if (g_rawMTA) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::PutMTALine: Email ID(%d) raw smtp - %s", EmailId(),
                         secret ? kSecretLogText : line.c_str());
    }
    m_relay.WriteLine(line, m_settings.mtaTimeoutMs);
}

std::string SMTPChannel::GetMTALine()
{
    std::string line = m_relay.ReadLine(m_settings.mtaTimeoutMs);
    if (g_rawMTA) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::GetMTALine: Email ID(%d) raw smtp - %s", EmailId(),
                         line.c_str());
    }
    return line;
}

SMTPChannel::MTAReply SMTPChannel::ReadMTAReply()
{
    MTAReply reply;
    while (reply.lines.size() < kMaximumReplyLines) {
        std::string line = GetMTALine();
        if (line.empty()) {
            throw SocketException("SMTPChannel::GetMTALine - the MTA closed the connection");
        }
        const bool last = IsLastReplyLine(line);
        reply.lines.push_back(std::move(line));
        if (last) {
            reply.code = ReplyCode(reply.lines.back());
            return reply;
        }
    }
    throw SocketException("SMTPChannel::GetMTALine - the MTA's reply does not end");
}

SMTPChannel::MTAReply SMTPChannel::ExchangeWithMTA(const std::string& line, bool secret)
{
    try {
        PutMTALine(line, secret);
        return ReadMTAReply();
    } catch (const TCPSocketException& e) {
        MTAFailed(e.what());
    } catch (const SocketException& e) {
        MTAFailed(e.what());
    }
}

void SMTPChannel::MTAFailed(const char* what)
{
    CloseSocket(m_relay, "relay");
    // A passing fault of the MTA: the client keeps its mail and tries again.
    try {
        PutClientLine(kMTAFailedReply);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::MTAFailed - the client is gone too - %s", e.what());
    }
    throw SMTPChannelException(StringFormat("SMTPChannel::ExchangeWithMTA - MTA failed - %s", what).ToString());
}

void SMTPChannel::PassReply(const MTAReply& reply, bool filterExtensions)
{
    if (reply.code == "334") {
        m_challengePending = true;
    }
    // Only a 250 reply lists extensions; any other reply passes whole.
    const bool filter = filterExtensions && reply.code == "250";
    // The whole reply goes to the client in one write.
    std::string block;
    const auto add = [&](const std::string& line) {
        LogClientLine(line);
        block += line;
        block += kLineEnd;
    };
    for (const std::string& line : reply.lines) {
        if (!filter || FilterExtension(line, m_settings.useReplay)) {
            add(line);
        } else if (IsLastReplyLine(line)) {
            add(kDroppedLastExtension);
        }
    }
    int sent = 0;
    m_client.Write(block.data(), static_cast<int>(block.size()), sent, m_settings.clientTimeoutMs);
}

// ---------------------------------------------------------------------------
// Mail reception, verdict and delivery

SMTPChannel::State SMTPChannel::CollectBody()
{
    // Texts from the settings and the mail stay on one reply line.
    std::string refusal = "554 " + WithoutLineBreaks(ConfigureTable::Get("smtp_message_554", kDefaultRefusal));
    if (ReadHeader()) {
        ReadBody();
    }
    bool spam = false;
    const MilterResult verdict = CheckSpam(spam);
    if (ConfigureTable::Get("include_reason_554", "0") == "1") {
        refusal += " [" + WithoutLineBreaks(m_context.GetReasonIP()) + "]";
    }
    m_state = State::kEnding;
    const std::string refused = m_settings.useRejected ? refusal : kSilentRefusal;
    if (verdict == MilterResult::kDiscard && m_context.QuarantineFailed()) {
        AnswerVerdict(kMTAFailedReply, Email::kStatusError);
    }
    switch (verdict) {
    case MilterResult::kDiscard:
        AnswerVerdict(refused, Email::kStatusQuarantined);
    case MilterResult::kDiscardAgain:
        AnswerVerdict(refused, std::nullopt);
    case MilterResult::kTempFail:
        AnswerVerdict(kGreyListedReply, Email::kStatusGraylisted);
    case MilterResult::kTempFailAgain:
        AnswerVerdict(kGreyListedReply, std::nullopt);
    case MilterResult::kContinue:
    case MilterResult::kPassThrough:
        break;
    }
    Deliver();
}

bool SMTPChannel::ReadHeader()
{
    while (true) {
        ClientLine read = ReadClientLine();
        std::string& line = read.text;
        if (line.empty()) {
            m_context.AppendHeader(kLineEnd);
            return true;
        }
        if (line == kDataEnd) {
            return false;
        }
        if (const auto subject = FieldValue(line, "subject:")) {
            m_context.SetSubject(*subject);
        } else if (const auto type = FieldValue(line, "content-type:")) {
            m_contentType = *type;
        } else if (const auto encoding = FieldValue(line, "content-transfer-encoding:")) {
            m_contentTransferEncoding = *encoding;
        }
        // The fingerprint is taken from the mail as the client sent it.
        m_context.AppendHeader(read.raw + kLineEnd);
        m_headerLines.push_back(std::move(line));
    }
}

void SMTPChannel::ReadBody()
{
    while (true) {
        ClientLine read = ReadClientLine();
        if (read.text == kDataEnd) {
            return;
        }
        // A leading dot stays: the MTA gets the line as the client sent it.
        // The mail's text is the one copy of the body: delivery sends it.
        m_context.AppendBody(read.raw + kLineEnd);
    }
}

MilterResult SMTPChannel::CheckSpam(bool& spam)
{
    MilterResult verdict = m_context.ProcessEmail(spam);
    if (verdict == MilterResult::kPassThrough) {
        verdict = MilterResult::kContinue;
    }
    if (verdict != MilterResult::kContinue) {
        return verdict;
    }
    const MilterHeader header = GetMilterHeader();
    if (!header.name.empty() && !header.value.empty()) {
        // A sender must not plant a verdict of its own.
        RemoveVerdictHeaders(m_headerLines, header.name);
        const VerdictFacts facts{spam,
                                 fwk::DateTime::Now().ToDateTimeString(),
                                 m_context.GetReasonText(),
                                 IPToString(m_context.GetClientIP()),
                                 m_context.GetSmtpFrom(),
                                 m_context.GetHeaderFrom()};
        for (std::string& line : BuildVerdictHeaders(header, facts)) {
            m_headerLines.push_back(std::move(line));
        }
    }
    try {
        ReportSpam();
    } catch (...) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::Adding report spam link failed");
    }
    return verdict;
}

void SMTPChannel::ReportSpam()
{
    const std::string& deliveredId = m_context.GetDeliveredId();
    if (deliveredId.empty() || deliveredId == "0") {
        return;
    }
    const std::string host = ConfigureTable::Get("web_hostname", "");
    if (host.empty() || host == "localhost") {
        fwk::Logger::Log(fwk::kLogWarning,
                         "SMTPChannel::ReportSpam - Unable to add link, web_hostname must be set with a valid ip "
                         "address.");
        return;
    }
    const std::string link = ReportSpamLink::BuildLink(host, ConfigureTable::Get("web_port", "4044"), deliveredId,
                                                       m_context.GetBayesianId(), m_settings.deliveredIdBase64);
    try {
        // Only this rare rewrite holds the body a second time, as lines.
        const Pointer<Email>& mail = m_context.GetEmail();
        std::vector<std::string> body = mail ? SplitLines(mail->GetBodyText()) : std::vector<std::string>();
        ReportSpamLink::AddPart(m_headerLines, body, link, ConfigureTable::GetInt("report_spam_action", 0) != 0);
        m_bodyLines = std::move(body);
        m_bodyRewritten = true;
    } catch (const std::exception&) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::ReportSpam - Unable to add link, failed.");
    }
}

void SMTPChannel::AnswerVerdict(const std::string& reply, std::optional<int> trackStatus)
{
    // The row is committed before the client hears the verdict.
    if (trackStatus) {
        Track(reply, *trackStatus, true);
    }
    PutClientLine(reply);
    GetClientLineNoRelay();
}

void SMTPChannel::GetClientLineNoRelay()
{
    std::string line = m_client.ReadWholeLine(kNoRelayTimeoutMs);
    std::replace(line.begin(), line.end(), '\r', ' ');
    const char* logged = SMTPCommand::Parse(line).GetVerb() == SMTPVerb::kAuth ? kSecretLogText : line.c_str();
    if (g_rawClient) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::GetClientLineNoRelay: Email ID(%d) raw smtp - %s", EmailId(),
                         logged);
    } else {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::GetClientLineNoRelay: Email ID(%d) %s", EmailId(), logged);
    }
    if (!m_settings.useReplay) {
        QuitRelay();
    }
    if (line.size() == 4 && CompareNoCase(line, "quit") == 0) {
        PutClientLine(kByeReply);
        m_state = State::kWelcome;
        throw SMTPChannelQuitNoRelayException("SMTPChannel::GetClientLineNoRelay - QUIT");
    }
    throw SMTPChannelQuitNoRelayException("SMTPChannel::GetClientLineNoRelay! - QUIT");
}

void SMTPChannel::Deliver()
{
    Replay();
    MTAReply reply;
    try {
        SendData();
        reply = ReadMTAReply();
    } catch (const TCPSocketException& e) {
        // A silent MTA is as passing a fault as a lost one.
        DeliveryFailed(e.what());
    } catch (const SocketException& e) {
        DeliveryFailed(e.what());
    }
    const std::string replyText = JoinReply(reply.lines);
    if (reply.code == "250") {
        Track(replyText, Email::kStatusDelivered, true);
        PassReply(reply, false);
        throw SMTPChannelRSETException("SMTPChannel::CollectBody - RSET");
    }
    Track(replyText, Email::kStatusError, true);
    PassReply(reply, false);
    throw SMTPChannelQuitException("SMTPChannel::CollectBody! - QUIT");
}

void SMTPChannel::SendData()
{
    std::string block;
    const auto add = [&](std::string_view line) {
        LogRawMTALine(line);
        // Only the line that ends the data may be a lone dot.
        const size_t start = block.size();
        block.append(line == kDataEnd ? std::string_view("..") : line);
        // A CR inside a line must not become a line end at the MTA.
        std::replace(block.begin() + static_cast<std::ptrdiff_t>(start), block.end(), '\r', ' ');
        block.append(kLineEnd);
    };
    for (const std::string& line : m_headerLines) {
        add(line);
    }
    add("");
    if (m_bodyRewritten) {
        for (const std::string& line : m_bodyLines) {
            add(line);
        }
    } else {
        // The body goes out from the mail's own text: no second copy.
        const Pointer<Email>& mail = m_context.GetEmail();
        const std::string_view body = mail ? mail->GetBodyText() : std::string_view();
        if (g_rawMTA) {
            size_t position = 0;
            std::string_view line;
            while (NextLine(body, position, line)) {
                LogRawMTALine(line);
            }
        }
        AddBodyText(block, body);
    }
    LogRawMTALine(kDataEnd);
    block.append(kDataEnd).append(kLineEnd);
    SendToMTA(block);
}

void SMTPChannel::AddBodyText(std::string& block, std::string_view body)
{
    // A mail of ordinary size goes out in one write; a large one in pieces
    // of about this size, so it is never held twice.
    constexpr size_t kWriteSize = 64 * 1024;
    for (size_t start = 0; start < body.size();) {
        const std::string_view piece = body.substr(start, kWriteSize);
        const size_t from = block.size();
        block.append(piece);
        // The mail keeps each line as the client sent it; the MTA gets a CR
        // inside a line as a blank, so only CR LF ends a line there.
        for (size_t i = from; i < block.size(); ++i) {
            const size_t at = start + (i - from);
            if (block[i] == '\r' && (at + 1 == body.size() || body[at + 1] != '\n')) {
                block[i] = ' ';
            }
        }
        start += piece.size();
        if (block.size() >= kWriteSize) {
            SendToMTA(block);
            block.clear();
        }
    }
}

void SMTPChannel::SendToMTA(std::string_view bytes)
{
    int sent = 0;
    m_relay.Write(bytes.data(), static_cast<int>(bytes.size()), sent, m_settings.mtaTimeoutMs);
    if (sent != static_cast<int>(bytes.size())) {
        throw SocketException("SMTPChannel::CollectBody - the MTA stopped taking the mail");
    }
}

void SMTPChannel::LogRawMTALine(std::string_view line) const
{
    if (g_rawMTA) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::PutMTALine: Email ID(%d) raw smtp - %.*s", EmailId(),
                         static_cast<int>(line.size()), line.data());
    }
}

void SMTPChannel::DeliveryFailed(const char* what)
{
    fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::CollectBody - Email ID(%d) delivery failed - %s", EmailId(), what);
    CloseSocket(m_relay, "relay");
    // The MTA may come back: the client keeps the mail and sends it again.
    Track(kMTAFailedReply, Email::kStatusError, true);
    try {
        PutClientLine(kMTAFailedReply);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::CollectBody - the client is gone too - %s", e.what());
    }
    throw SMTPChannelQuitException("SMTPChannel::CollectBody! - QUIT");
}

void SMTPChannel::Replay()
{
    if (!m_settings.useReplay) {
        return;
    }
    m_relayUnavailable = false;
    ConnectToRelay();
    if (m_relayUnavailable) {
        Track(kMTADownReply, Email::kStatusError, true);
        PutClientLine(kMTADownReply);
        SetSystemStatus(kMTAStatusSlot, kNoMTAStatus);
        throw SMTPChannelException("SMTPChannel::Replay - No MTA server available");
    }
    try {
        bool pipelining = false;
        for (const SMTPRecordedLine& line : m_record.handshake) {
            pipelining = ReplayHandshakeLine(line);
        }
        ReplayEnvelope(pipelining);
    } catch (const SMTPChannelException& e) {
        DeliveryFailed(e.what());
    } catch (const TCPSocketException& e) {
        DeliveryFailed(e.what());
    } catch (const SocketException& e) {
        DeliveryFailed(e.what());
    }
}

bool SMTPChannel::ReplayHandshakeLine(const SMTPRecordedLine& line)
{
    PutMTALine(line.text, line.secret);
    const MTAReply reply = ReadMTAReply();
    if (reply.code == "250") {
        return OffersPipelining(reply);
    }
    // A refused EHLO lets the recorded HELO after it take over.
    if (reply.code == "500" || reply.code == "501" || reply.code == "502") {
        return false;
    }
    for (const SMTPRecordedLine& recorded : m_record.handshake) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::Replay - %s",
                         recorded.secret ? kSecretLogText : recorded.text.c_str());
    }
    throw SMTPChannelException(StringFormat("SMTPChannel::Replay - smtp handshaking failed - PutRelayLine(%s), "
                                            "GetRelayLine(%s)",
                                            line.secret ? kSecretLogText : line.text.c_str(),
                                            reply.lines.back().c_str())
                                   .ToString());
}

bool SMTPChannel::OffersPipelining(const MTAReply& reply)
{
    // The first line names the MTA; each later one is an extension.
    for (size_t index = 1; index < reply.lines.size(); ++index) {
        const std::string& line = reply.lines[index];
        if (line.size() <= kCodeLength) {
            continue;
        }
        const std::string_view keyword = std::string_view(line).substr(kCodeLength + 1);
        const std::string_view word = keyword.substr(0, keyword.find(' '));
        if (CompareNoCase(word, kPipeliningKeyword) == 0) {
            return true;
        }
    }
    return false;
}

bool SMTPChannel::EndsGroup(const SMTPRecordedLine& line)
{
    const SMTPVerb verb = SMTPCommand::Parse(line.text).GetVerb();
    return line.secret || (verb != SMTPVerb::kMail && verb != SMTPVerb::kRcpt && verb != SMTPVerb::kRset);
}

bool SMTPChannel::MayCloseGroup(const SMTPRecordedLine& line)
{
    return !line.secret && SMTPCommand::Parse(line.text).GetVerb() != SMTPVerb::kAuth;
}

void SMTPChannel::ReplayEnvelope(bool pipelining)
{
    const std::vector<SMTPRecordedLine>& envelope = m_record.envelope;
    std::string lastCode;
    size_t next = 0;
    while (next < envelope.size()) {
        // Without PIPELINING every line waits for the reply before it.
        size_t end = next + 1;
        while (pipelining && end < envelope.size() && end - next < kMaximumGroupLines &&
               !EndsGroup(envelope[end - 1]) && MayCloseGroup(envelope[end])) {
            ++end;
        }
        SendEnvelopeGroup(next, end, lastCode);
        // The replies come in the order of the commands; each is judged as
        // if its command had gone alone.
        for (size_t index = next; index < end; ++index) {
            const SMTPRecordedLine& line = envelope[index];
            const char* logged = IsSecretEnvelopeLine(line, lastCode) ? kSecretLogText : line.text.c_str();
            fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::Replay - smtpHeader message - %s", logged);
            const MTAReply reply = ReadMTAReply();
            lastCode = reply.code;
            fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::Replay - smtpHeader response - %s",
                             reply.lines.back().c_str());
            static constexpr std::array<const char*, 5> kAccepted = {"200", "250", "334", "354", "235"};
            if (std::find(kAccepted.begin(), kAccepted.end(), reply.code) == kAccepted.end()) {
                throw SMTPChannelException("SMTPChannel::Replay - smtp header failed");
            }
        }
        next = end;
    }
}

void SMTPChannel::SendEnvelopeGroup(size_t from, size_t end, const std::string& lastCode)
{
    const std::vector<SMTPRecordedLine>& envelope = m_record.envelope;
    if (end - from == 1) {
        const SMTPRecordedLine& line = envelope[from];
        PutMTALine(line.text, IsSecretEnvelopeLine(line, lastCode));
        return;
    }
    // Only the first line can follow a 334; the others follow MAIL, RCPT or
    // RSET and are never secret.
    std::string block;
    for (size_t index = from; index < end; ++index) {
        const SMTPRecordedLine& line = envelope[index];
        if (g_rawMTA) {
            const bool secret = IsSecretEnvelopeLine(line, index == from ? lastCode : std::string());
            fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::PutMTALine: Email ID(%d) raw smtp - %s", EmailId(),
                             secret ? kSecretLogText : line.text.c_str());
        }
        block += line.text;
        block += kLineEnd;
    }
    SendToMTA(block);
}

bool SMTPChannel::IsSecretEnvelopeLine(const SMTPRecordedLine& line, const std::string& lastCode)
{
    // An AUTH line and the answers to its challenges are never logged.
    return line.secret || SMTPCommand::Parse(line.text).GetVerb() == SMTPVerb::kAuth || lastCode == "334";
}

void SMTPChannel::Track(const std::string& reply, int status, bool append)
{
    const Pointer<Email>& mail = m_context.GetEmail();
    if (!mail) {
        return;
    }
    mail->SetReason(append ? mail->GetReason() + ": " + reply : reply);
    mail->SetStatus(status);
    TrackTable("").Add(mail);
}
