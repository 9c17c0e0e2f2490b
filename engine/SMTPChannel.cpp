#include "engine/SMTPChannel.h"

#include "database/DomainTable.h"
#include "database/TrustedIPTable.h"
#include "engine/SMTPChannelException.h"
#include "engine/SMTPDataPhase.h"
#include "engine/SMTPExtensionOffer.h"
#include "engine/SMTPLocalAnswer.h"
#include "engine/SMTPReplyCode.h"
#include "engine/SMTPReplyText.h"
#include "engine/VerdictRecorder.h"
#include "framework/Config.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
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
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kMTAStatusSlot = 4;
constexpr const char* kNoDomainsStatus = " No Working Domains please update Settings->Domains";
// What a client still sends after its line was refused is read and
// dropped, so that the close does not take the reply with it.
constexpr int kDrainMs = 5000;
constexpr size_t kDrainBytes = 64 * 1024 * 1024;
constexpr const char* kLineEnd = "\r\n";

std::atomic<bool> g_rawClient{false};

std::string ReplyCode(const std::string& reply)
{
    return MTAConnection::ReplyCode(reply);
}

std::string JoinReply(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += text.empty() ? line : " " + line;
    }
    return text;
}

void CloseSocket(Socket& socket, const char* which)
{
    try {
        socket.Destroy();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel - closing the %s socket - %s", which, e.what());
    }
}

}  // namespace

SMTPChannel::SMTPChannel()
{
    fwk::LogInstance scope("SMTPChannel::SMTPChannel", fwk::kLogDebugThread);
    SMTPSessionLimits::ChannelBorn();
}

SMTPChannel::~SMTPChannel()
{
    fwk::LogInstance scope("SMTPChannel::~SMTPChannel", fwk::kLogDebugThread);
    SMTPSessionLimits::ChannelEnded();
}

bool SMTPChannel::WaitForChannelEnd(fwk::Clock::SteadyTime deadline)
{
    return SMTPSessionLimits::WaitForChannelEnd(deadline);
}

int SMTPChannel::GetAddressLimit()
{
    return SMTPSessionLimits::GetAddressLimit();
}

bool SMTPChannel::IsMaxChannel()
{
    return SMTPSessionLimits::IsMaxChannel();
}

int SMTPChannel::GetLiveChannelCount()
{
    return SMTPSessionLimits::GetLiveChannelCount();
}

int SMTPChannel::GetChannelLimit()
{
    return SMTPSessionLimits::GetChannelLimit();
}

int SMTPChannel::GetServingSessionCount()
{
    return SMTPSessionLimits::GetServingSessionCount();
}

void SMTPChannel::SetRawLogging(bool client, bool mta)
{
    g_rawClient = client;
    MTAConnection::SetRawLogging(mta);
}

void SMTPChannel::StopSessions()
{
    SMTPSessionLimits::StopSessions();
}

int SMTPChannel::CutSessions()
{
    return SMTPSessionLimits::CutSessions();
}

void SMTPChannel::ResumeSessions()
{
    SMTPSessionLimits::ResumeSessions();
}

SMTPChannel::Pool& SMTPChannel::GetPool()
{
    static Pool pool;
    return pool;
}

// ---------------------------------------------------------------------------
// Channel and thread

void SMTPChannel::Create(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS)
{
    fwk::LogInstance scope("SMTPChannel::Create", fwk::kLogDebugThread);
    std::unique_ptr<SMTPChannel> self(this);
    m_nonBlocking = nonBlocking;
    Pool& pool = GetPool();
    PooledConnection connection{handle, peerAddress};
    if (Config::Int(setting::kSmtpThreadPoolMax) != 0 && pool.GetWaiting() > 0 && pool.HandOff(connection)) {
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
    m_relay.Close();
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
        const SMTPSessionLimits::Serving serving(m_client, m_awaitingCommand);
        RunListedSession();
    }
    CloseSockets();
}

void SMTPChannel::RunListedSession()
{
    StartSession();
    const SMTPSessionLimits::AddressSlot slot(m_context.GetClientIP());
    try {
        if (slot.Count() > GetAddressLimit() && IsLimitedAddress()) {
            RefuseBusyAddress();
        }
        m_relay.Connect();
        RunStates();
    } catch (const SMTPChannelQuitNoRelayException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::RunListedSession - SMTPChannelQuitNoRelayException - %s",
                         e.what());
    } catch (const SMTPChannelQuitException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::RunListedSession - SMTPChannelQuitException - %s", e.what());
    } catch (const SMTPChannelException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::RunListedSession - SMTPChannelException - %s", e.what());
    } catch (const TCPSocketTimeoutException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::RunListedSession - TCPSocketTimeoutException - %s", e.what());
    } catch (const TCPSocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::RunListedSession - TCPSocketException - %s", e.what());
    } catch (const SocketClosedException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::RunListedSession - SocketClosedException - %s", e.what());
    } catch (const SocketException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::RunListedSession - SocketException - %s", e.what());
    } catch (const EmailException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::RunListedSession - EmailException - %s", e.what());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::RunListedSession - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "SMTPChannel::RunListedSession - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in SMTPChannel::RunListedSession");
    }
}

void SMTPChannel::StartSession()
{
    updateEnvironment();
    m_context.NewSession();
    m_session = SMTPSession();
    m_mask = SMTPCredentialMask();
    m_tx = SMTPTransaction();
    m_relay.StartSession();
    m_state = State::kWelcome;
    m_context.SetTrusted(false);

    const uint32_t clientAddress = CountedClientAddress(m_client.GetPeerAddress());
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
    PutClientLine(SMTPReplyText::kTooManyConnectionsReply);
    throw SMTPChannelQuitException(
        StringFormat("SMTPChannel::RefuseBusyAddress - too many connections from %s", m_clientText.c_str()).ToString());
}

void SMTPChannel::RunStates()
{
    while (true) {
        try {
            m_state = RunState(m_state);
        } catch (const SMTPChannelRSETException& e) {
            fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::RunStates - SMTPChannelRSETException - %s", e.what());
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
    case State::kCollectEnvelope:
        return CollectEnvelope();
    case State::kCollectMail:
        return CollectMail();
    case State::kEnding:
        return Ending();
    }
    throw SMTPChannelQuitException("SMTPChannel::RunState - Unknown state - QUIT");
}

void SMTPChannel::Reset()
{
    m_context.NewEmail();
    m_tx = SMTPTransaction();
    m_state = State::kCollectEnvelope;
}

bool SMTPChannel::TakeNextConnection()
{
    const std::optional<PooledConnection> next = GetPool().Park(m_settings.poolMax);
    if (!next) {
        return false;
    }
    m_client.Attach(next->handle, next->peerAddress, m_nonBlocking);
    return true;
}

// ---------------------------------------------------------------------------
// Settings

void SMTPChannel::updateEnvironment()
{
    const SMTPSessionSettings::Changes changes = m_settings.Refresh();
    if (changes.file) {
        m_relay.SetTimeout(m_settings.mtaTimeoutMs);
        m_relay.SetDataDoneTimeout(m_settings.mtaDataDoneTimeoutMs);
        m_relay.SetReplay(m_settings.useReplay, m_settings.replayKeepTimeMs);
        SMTPSessionLimits::SetChannelLimit(m_settings.channelLimit);
    }
    if (changes.database) {
        m_relay.SetTarget(m_settings.mtaHostname, m_settings.mtaPort);
    }
}

// ---------------------------------------------------------------------------
// State handlers

SMTPChannel::State SMTPChannel::Welcome()
{
    // A stop that came during the connect (and may have ended it): the
    // client has no mail here yet and hears of the stop at once.
    if (SMTPSessionLimits::IsStopping()) {
        RefuseForShutdown();
    }
    if (m_relay.IsUnavailable()) {
        PutClientLine(SMTPReplyText::kMTADownReply);
        // The outage is logged once for all sessions, and shown on the
        // status line while it lasts (MTAOutage).
        throw SMTPChannelQuitException("SMTPChannel::Welcome - No MTA server available");
    }
    PutClientLine(SMTPReplyText::Greeting(m_relay.GetGreeting(), m_settings.useMtaConnectionMessage,
                                          Config::GetVersionText()));
    return State::kHandshaking;
}

SMTPChannel::State SMTPChannel::Handshaking()
{
    const SMTPClientLine line = ReadClientLine();
    if (line.command.GetVerb() == SMTPVerb::kQuit) {
        RelayQuit();
    }
    if (m_tx.CountEmptyLine(line)) {
        // As after a command: a client that sends nothing of use is let go.
        SayClosing();
        throw SMTPChannelQuitException("SMTPChannel::Handshaking - no greeting QUIT");
    }
    if (line.text.empty()) {
        PutClientLine(SMTPReplyText::kUnreadableReply);  // no refused command (see CollectEnvelope)
        return State::kHandshaking;
    }
    if (line.command.GetVerb() == SMTPVerb::kMail) {
        return MailBeforeGreeting(line);
    }
    m_session.replay.RecordHandshake(line);
    if (const char* local = SMTPLocalAnswer::For(line, m_session.offer, m_tx)) {
        m_session.replay.ForgetLastHandshake();
        // Counted as after the greeting: refusals are refusals.
        return MTARefused(MTAReply{{local}, ReplyCode(local)}, State::kHandshaking);
    }
    // The client's line gets the MTA's whole reply to it, and nothing else.
    const MTAReply reply = ExchangeWithMTA(line.text, line.secret);
    PassReply(reply, true);
    if (reply.code == SMTPReplyCode::kClosing) {
        // The MTA ends its connection: the client has heard why the session
        // ends with it.
        m_relay.Close();
        throw SMTPChannelQuitException("SMTPChannel::Handshaking - the MTA closes the connection");
    }
    if (reply.code != SMTPReplyCode::kOk) {
        // A replay must not repeat what the MTA refused (an AUTH before
        // EHLO would fail every later delivery of the session).
        m_session.replay.ForgetLastHandshake();
        return State::kHandshaking;
    }
    RecordHelo(line.text);
    return State::kCollectEnvelope;
}

void SMTPChannel::RecordHelo(const std::string& text)
{
    // The command word and one separator go; a shorter line leaves the
    // argument empty, as it is in a new session.
    constexpr size_t kVerbAndSeparator = 5;
    m_context.SetHelo(text.size() > kVerbAndSeparator ? text.substr(kVerbAndSeparator) : std::string());
}

void SMTPChannel::KeepLogin()
{
    std::vector<SMTPRecordedLine> login = m_tx.TakeLogin();
    const std::string argument = login.empty() ? std::string() : login.front().command.GetArgument();
    const std::string mechanism = argument.substr(0, argument.find(' '));
    if (SMTPExtensionOffer::IsReplayable(mechanism)) {
        m_session.replay.RecordLogin(std::move(login));
        return;
    }
    // The client stays authenticated here; a new MTA connection cannot be
    // given the answer to a challenge it has not made.
    fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::KeepLogin - Email ID(%d) AUTH %s is not replayed", EmailId(),
                     mechanism.c_str());
}

SMTPChannel::State SMTPChannel::MailBeforeGreeting(const SMTPClientLine& line)
{
    // Clients that never greet (devices, scripts) are served as the MTA
    // serves them: the MAIL it accepts opens the mail's envelope, never the
    // handshake a replay repeats. Until one is accepted a greeting may come.
    const State next = EnvelopeCommand(line);
    return next == State::kCollectEnvelope && !m_tx.HasSender() ? State::kHandshaking : next;
}

SMTPChannel::State SMTPChannel::CollectEnvelope()
{
    const SMTPClientLine line = ReadClientLine();
    RelayQuitOrReset(line);
    if (m_tx.CountEmptyLine(line)) {
        // A client that sends nothing of use is let go, told so.
        SayClosing();
        throw SMTPChannelQuitException("SMTPChannel::ReadClientLine - no header message QUIT");
    }
    if (line.text.empty()) {
        // Empty lines have a limit of their own, three in a row: a stray one
        // after each mail counts as no refused command.
        PutClientLine(SMTPReplyText::kUnreadableReply);
        return State::kCollectEnvelope;
    }
    return EnvelopeCommand(line);
}

SMTPChannel::State SMTPChannel::EnvelopeCommand(const SMTPClientLine& line)
{
    m_tx.Record(line);
    if (const char* refusal = CheckDomain(line.command)) {
        return RefuseRelay(refusal);
    }
    if (line.command.GetVerb() == SMTPVerb::kData) {
        return Data();
    }
    if (const char* local = SMTPLocalAnswer::For(line, m_session.offer, m_tx)) {
        m_tx.envelope.pop_back();
        return MTARefused(MTAReply{{local}, ReplyCode(local)}, State::kCollectEnvelope);
    }
    const MTAReply reply =
        line.answersChallenge ? AnswerChallenge(line) : RelayCommand(line.text, line.secret, AcceptedEnvelope());
    if (reply.code == "200" || reply.code == SMTPReplyCode::kOk || reply.code == SMTPReplyCode::kAuthenticated) {
        if (reply.code == SMTPReplyCode::kAuthenticated && EndsAuthExchange(line)) {
            m_context.SetAuthenticated(true);
            KeepLogin();
        }
        Accepted(line, reply);
        if (IsGreeting(line)) {
            NewGreeting(line);
        }
        return State::kCollectEnvelope;
    }
    if (reply.code == SMTPReplyCode::kChallenge) {
        if (!m_tx.authStart && line.command.GetVerb() == SMTPVerb::kAuth) {
            m_tx.authStart = m_tx.envelope.size() - 1;
        }
        PassReply(reply, false);
        return State::kCollectEnvelope;
    }
    m_tx.ForgetRefusedLine();
    return MTARefused(reply, State::kCollectEnvelope);
}

SMTPChannel::State SMTPChannel::Ending()
{
    RelayQuitOrReset(ReadClientLine());
    SayClosing();
    throw SMTPChannelQuitException("SMTPChannel::ReadClientLine - QUIT");
}

SMTPChannel::State SMTPChannel::Data()
{
    if (!m_tx.HasSender()) {
        // No mail is under way (none began, or a greeting or RSET ended
        // it): the MTA refuses DATA too, and no row is written for no mail.
        m_tx.envelope.pop_back();
        return MTARefused(MTAReply{{SMTPReplyText::kNoSender}, ReplyCode(SMTPReplyText::kNoSender)},
                          State::kCollectEnvelope);
    }
    MTAReply reply;
    if (m_settings.useReplay) {
        if (m_tx.recipients == 0) {
            return RefuseDataWithoutRecipients();
        }
        m_relay.KeepOrQuit();
        reply = MTAReply{{SMTPReplyText::kLocalDataReply}, ReplyCode(SMTPReplyText::kLocalDataReply)};
    } else {
        reply = RelayCommand("DATA", false, AcceptedEnvelope());
        if (MTAConnection::JudgeDataReply(reply.code) == MTAConnection::DataReply::kBroken) {
            reply = DeferBrokenDataReply(reply);
        }
        if (reply.code != SMTPReplyCode::kGoAhead) {
            // A later connection must not be given a DATA the MTA refused.
            m_tx.envelope.pop_back();
            TrackUnjudged(JoinReply(reply.lines));
        }
    }
    PassReply(reply, false);
    return reply.code == SMTPReplyCode::kGoAhead ? State::kCollectMail : State::kCollectEnvelope;
}

SMTPChannel::MTAReply SMTPChannel::DeferBrokenDataReply(const MTAReply& reply)
{
    // The MTA holds no mail, and a client told so would send its mail's
    // lines as commands; the MTA's state is unknown, so the connection goes.
    fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::Data - Email ID(%d) the MTA answered DATA with - %s", EmailId(),
                     reply.lines.back().c_str());
    m_relay.Close();
    return MTAReply{{SMTPReplyText::kMTAFailedReply}, ReplyCode(SMTPReplyText::kMTAFailedReply)};
}

SMTPChannel::State SMTPChannel::RefuseDataWithoutRecipients()
{
    // The envelope stays as the MTA holds it: the client may go on with it.
    m_tx.envelope.pop_back();
    TrackUnjudged(SMTPReplyText::kNoValidRecipients);
    PutClientLine(SMTPReplyText::kNoValidRecipients);
    return State::kCollectEnvelope;
}

void SMTPChannel::TrackUnjudged(const std::string& reply)
{
    // The row is this attempt's, with no verdict; the mail may still come
    // in another attempt of the session. It names the client as the row of
    // a judged mail would.
    if (const Pointer<Email>& mail = m_context.GetEmail()) {
        mail->SetSourceIp(m_context.GetClientIP());
        Verdict client;
        m_context.DescribeClient(client);
        VerdictRecorder::Track(client, mail, reply, Email::kStatusError);
    }
}

SMTPChannel::State SMTPChannel::RefuseRelay(const char* refusal)
{
    // A refused line must never reach the MTA, not even in a replay.
    m_tx.envelope.pop_back();
    if (++m_session.failures >= m_settings.maxMultiFailure) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::RefuseRelay - %s", SMTPReplyText::kRelayRefusedLimit);
        PutClientLine(SMTPReplyText::kRelayRefusedLimit);
        return State::kEnding;
    }
    PutClientLine(refusal);
    return State::kCollectEnvelope;
}

SMTPChannel::State SMTPChannel::MTARefused(const MTAReply& reply, State next)
{
    if (!m_settings.useMultiFailure) {
        PassReply(reply, false);
        return next;
    }
    if (++m_session.failures >= m_settings.maxMultiFailure) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::MTARefused - %s", SMTPReplyText::kMTARefusedLimit);
        // A temporary refusal must stay temporary, or the client would
        // bounce what the MTA would take later: it gets the MTA's own reply.
        if (reply.code.starts_with('4')) {
            PassReply(reply, false);
        } else {
            PutClientLine(SMTPReplyText::kMTARefusedLimit);
        }
        return State::kEnding;
    }
    PassReply(reply, false);
    return next;
}

bool SMTPChannel::EndsAuthExchange(const SMTPClientLine& line) const
{
    // The AUTH line itself (an initial response), or an answer to a
    // challenge of the exchange it began.
    return line.command.GetVerb() == SMTPVerb::kAuth || (line.answersChallenge && m_tx.authStart);
}

SMTPChannel::MTAReply SMTPChannel::AnswerChallenge(const SMTPClientLine& line)
{
    // Only the connection that made the challenge may have the answer: on a
    // new one it would be a command, and a credential in its log.
    std::optional<MTAReply> reply = m_relay.Exchange(line.text, line.secret);
    if (reply && reply->code != SMTPReplyCode::kClosing) {
        return std::move(*reply);
    }
    m_relay.Close();
    fwk::Logger::Log(fwk::kLogWarning,
                     "SMTPChannel::AnswerChallenge - Email ID(%d) the MTA connection ended inside an AUTH exchange - %s",
                     EmailId(), reply ? reply->lines.back().c_str() : m_relay.GetFailure().c_str());
    return MTAReply{{SMTPReplyText::kAuthBroken}, ReplyCode(SMTPReplyText::kAuthBroken)};
}

bool SMTPChannel::IsGreeting(const SMTPClientLine& line)
{
    const SMTPVerb verb = line.command.GetVerb();
    return verb == SMTPVerb::kEhlo || verb == SMTPVerb::kHelo;
}

void SMTPChannel::NewGreeting(const SMTPClientLine& line)
{
    // The MTA that accepts a greeting has ended its mail transaction, as
    // RSET does (RFC 5321 4.1.4): the mail under way ends here too, so
    // nothing of it is judged, stored or delivered, and a DATA now finds
    // no sender. A new MTA connection is given this greeting.
    m_session.replay.ReplaceHandshake(line);
    m_context.NewEmail();
    m_tx = SMTPTransaction();
}

void SMTPChannel::Accepted(const SMTPClientLine& line, const MTAReply& reply)
{
    const SMTPVerb verb = line.command.GetVerb();
    const bool greeting = IsGreeting(line);
    PassReply(reply, greeting);
    if (greeting) {
        RecordHelo(line.text);
    }
    if (verb != SMTPVerb::kMail && verb != SMTPVerb::kRcpt) {
        return;
    }
    const std::optional<std::string> address = line.command.ExtractAddress();
    if (verb == SMTPVerb::kMail) {
        if (!address) {
            throw SMTPChannelException("SMTPChannel::Accepted - MAIL FROM: invalid");
        }
        m_context.SetMailFrom(*address);
        return;
    }
    if (!address) {
        throw SMTPChannelException("SMTPChannel::Accepted - RCPT TO: invalid");
    }
    m_context.AddRecipient(*address);
    ++m_tx.recipients;
}

// ---------------------------------------------------------------------------
// Client lines

SMTPClientLine SMTPChannel::ReadClientLine()
{
    const int timeoutMs = m_state == State::kEnding ? m_settings.endingTimeoutMs : m_settings.clientTimeoutMs;
    // The end of the connection is no line, and a line must end in time.
    // The line end is LF alone.
    SMTPClientLine line = ReadBoundedCommand(timeoutMs);
    m_mask.Mask(line, m_session.offer);
    const char* logged = line.LogText();
    if (g_rawClient) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::ReadClientLine: Email ID(%d) raw smtp - size(%d) %s", EmailId(),
                         static_cast<int>(line.text.size()), logged);
    } else if (m_state != State::kHandshaking) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::ReadClientLine: Email ID(%d) %s", EmailId(), logged);
    }
    return line;
}

std::string SMTPChannel::ReadCommandText(int timeoutMs)
{
    const SMTPSessionLimits::AwaitingCommand awaiting(m_awaitingCommand);
    if (SMTPSessionLimits::IsStopping()) {
        RefuseForShutdown();
    }
    std::string text;
    try {
        ReadLineInTime(text, timeoutMs);
    } catch (const StdException&) {
        if (SMTPSessionLimits::IsStopping()) {
            RefuseForShutdown();
        }
        throw;
    }
    if (SMTPSessionLimits::IsStopping()) {
        RefuseForShutdown();
    }
    return text;
}

SMTPClientLine SMTPChannel::ReadBoundedCommand(int timeoutMs)
{
    while (true) {
        SMTPClientLine line = SMTPClientLine::Read(ReadCommandText(timeoutMs), m_mask.IsAnswerDue());
        const size_t length = line.text.size() + std::string_view(kLineEnd).size();
        if (length <= m_session.offer.LineLimit(line.command.GetVerb(), line.answersChallenge)) {
            return line;
        }
        if (m_state == State::kEnding) {
            // The session ends whatever the line: a refusal would start the
            // ending time-out again, for ever.
            SayClosing();
            throw SMTPChannelQuitException("SMTPChannel::Ending - QUIT");
        }
        fwk::Logger::Log(fwk::kLogWarning,
                         "SMTPChannel::ReadBoundedCommand - Email ID(%d) a command line of %zu bytes from %s: %s",
                         EmailId(), length, m_clientText.c_str(), SMTPReplyText::kLineTooLong);
        PutClientLine(SMTPReplyText::kLineTooLong);
    }
}

template <typename Read>
auto SMTPChannel::AnsweringReadFailures(Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const TCPSocketTimeoutException&) {
        // At shutdown the caller answers for the whole gateway.
        if (!SMTPSessionLimits::IsStopping()) {
            SayLastWord(SMTPReplyText::kTimeoutReply);
        }
        throw;
    } catch (const SocketException& e) {
        if (e.GetErrorCode() == EMSGSIZE) {
            RefuseEndlessLine(e.what());
        }
        throw;
    }
}

void SMTPChannel::ReadLineInTime(std::string& line, int timeoutMs)
{
    AnsweringReadFailures([&] { m_client.ReadWholeLine(line, timeoutMs); });
}

bool SMTPChannel::ReadDataLine(std::string& line)
{
    return AnsweringReadFailures([&] { return m_data.ReadLine(line, m_settings.clientTimeoutMs); });
}

SMTPChannel::State SMTPChannel::RefuseOversizedMail()
{
    fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::CollectMail - Email ID(%d) from %s over %zu bytes: %s", EmailId(),
                     m_clientText.c_str(), GetMailSizeLimit(), SMTPReplyText::kMailTooBig);
    // The MTA gets nothing of the mail: the kept connection is reset, and
    // one past its 354 (replay off) is closed without an end of data.
    m_relay.ResetKept();
    if (!m_settings.useReplay) {
        m_relay.Close();
    }
    TrackUnjudged(SMTPReplyText::kMailTooBig);
    PutClientLine(SMTPReplyText::kMailTooBig);
    Reset();
    return State::kCollectEnvelope;
}

void SMTPChannel::RefuseEndlessLine(const char* what)
{
    const char* reply = m_state == State::kCollectMail ? SMTPReplyText::kDataLineTooLong
                        : m_state == State::kEnding    ? SMTPReplyText::kClosingReply
                                                       : SMTPReplyText::kLineTooLong;
    fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::RefuseEndlessLine - Email ID(%d) %s: %s", EmailId(), what, reply);
    SayLastWord(reply);
    try {
        m_client.ShutdownAndDrain(kDrainMs, kDrainBytes);
    } catch (const StdException& drain) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::RefuseEndlessLine - the client is gone - %s", drain.what());
    }
    throw SMTPChannelQuitException("SMTPChannel::RefuseEndlessLine - line too long");
}

void SMTPChannel::SayClosing()
{
    SayLastWord(SMTPReplyText::kClosingReply);
}

void SMTPChannel::SayLastWord(const char* reply)
{
    try {
        PutClientLine(reply);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::SayLastWord - the client is gone - %s", e.what());
    }
}

void SMTPChannel::RefuseForShutdown()
{
    try {
        PutClientLine(SMTPReplyText::kShuttingDownReply);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::RefuseForShutdown - the client is gone - %s", e.what());
    }
    throw SMTPChannelQuitException("SMTPChannel::RefuseForShutdown - service shutting down");
}

void SMTPChannel::RelayQuitOrReset(const SMTPClientLine& line)
{
    if (line.command.GetVerb() == SMTPVerb::kQuit) {
        RelayQuit();
    }
    if (line.command.GetVerb() == SMTPVerb::kRset) {
        RelayReset();
    }
}

void SMTPChannel::RelayQuit()
{
    // The client's session is done: its goodbye never waits for the MTA,
    // whose side ends on its own (a QUIT bounded in time, a failure only
    // logged).
    PutClientLine(SMTPReplyText::kByeReply);
    m_relay.Close();
    throw SMTPChannelQuitException("SMTPChannel::RelayQuit - QUIT");
}

void SMTPChannel::RelayReset()
{
    // A reset leaves the MTA holding nothing of the mail: a new connection
    // with the handshake replayed is as good as this one.
    const MTAReply reply = RelayCommand("RSET", false, {});
    PassReply(reply, false);
    if (reply.code == SMTPReplyCode::kOk) {
        throw SMTPChannelRSETException("SMTPChannel::RelayReset - RSET");
    }
    // Refused or unanswered, the session ends: the client's next line hears
    // why.
    EndAtNextClientLine();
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
    } else if (m_state != State::kHandshaking && m_state != State::kCollectMail) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::PutClientLine: Email ID(%d) From Relay(%s) To Client IP(%s) %s",
                         EmailId(), m_relay.GetHost().c_str(), m_clientText.c_str(), line.c_str());
    }
}

const char* SMTPChannel::CheckDomain(const SMTPCommand& command)
{
    if (!m_settings.useCheckDomains || !IsPublicIP(m_context.GetClientIP()) || m_context.IsAuthenticated()) {
        return nullptr;
    }
    if (NoWorkingDomains()) {
        fwk::Logger::Log(fwk::kLogWarning,
                         "SMTPChannel::CheckDomain failed. No Working Domains please update Settings->Domains");
        SetSystemStatus(kMTAStatusSlot, kNoDomainsStatus);
        return SMTPReplyText::kRelayRefused;
    }
    if (command.GetVerb() != SMTPVerb::kRcpt) {
        return nullptr;
    }
    if (m_settings.useTrustedIp && (m_context.IsTrusted() || TrustedIPTable().Match(m_context.GetClientIP()) != 0)) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::CheckDomain - Email ID(%d) (found in TrustedIPs)...", EmailId());
        m_context.SetTrusted(true);
        return nullptr;
    }
    const std::optional<SMTPPath>& path = command.GetPath();
    // Every server takes mail for its postmaster, from anyone; a second
    // address hidden in its parameters is no business of a recipient.
    if (path && path->IsPostmaster()) {
        return command.ParametersHoldAddress() ? SMTPReplyText::kRelayRefused : nullptr;
    }
    const std::optional<std::string> domain = command.RecipientDomain();
    if (!domain) {
        return RefuseRecipientWithoutDomain(command);
    }
    // An empty domain is a form the MTA could route elsewhere: a relay attempt.
    return !domain->empty() && IsDomainAllowed(*domain) ? nullptr : SMTPReplyText::kRelayRefused;
}

const char* SMTPChannel::RefuseRecipientWithoutDomain(const SMTPCommand& command)
{
    // The MTA would add a domain of its own, or route the address by a "%"
    // or "!" in it: a relay attempt, unless it cannot be read at all.
    const std::optional<SMTPPath>& path = command.GetPath();
    const bool mailbox = path && !path->IsNull();
    const char* refusal = mailbox ? SMTPReplyText::kRelayRefused : SMTPReplyText::kBadRecipient;
    fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::CheckDomain - Email ID(%d) %s from %s (%s): %s", EmailId(),
                     mailbox ? "a recipient without a domain" : "an unreadable recipient", m_clientText.c_str(),
                     command.GetArgument().c_str(), refusal);
    return refusal;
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

SMTPChannel::MTAReply SMTPChannel::ExchangeWithMTA(const std::string& line, bool secret)
{
    std::optional<MTAReply> reply = m_relay.Handshake(line, secret);
    if (!reply && m_relay.IsUnanswered()) {
        // Logged as a Warning that names the line; the MTA may yet act on
        // it, so no other connection is given it.
        DeferAndEnd(SMTPReplyText::kMTALostReply);
    }
    if (!reply) {
        MTAFailed(m_relay.GetFailure().c_str());
    }
    return std::move(*reply);
}

SMTPChannel::MTAReply SMTPChannel::RelayCommand(const std::string& line, bool secret,
                                                std::span<const SMTPRecordedLine> accepted)
{
    if (std::optional<MTAReply> reply = m_relay.Command(line, secret, accepted)) {
        return std::move(*reply);
    }
    // Passing, and this command's only: the client may try it again, go on
    // with the rest of its mail, or leave.
    fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::RelayCommand - Email ID(%d) no MTA connection takes it - %s",
                     EmailId(), m_relay.GetFailure().c_str());
    return MTAReply{{SMTPReplyText::kMTALostReply}, ReplyCode(SMTPReplyText::kMTALostReply)};
}

std::span<const SMTPRecordedLine> SMTPChannel::AcceptedEnvelope() const
{
    // The last line is the command under way.
    return std::span<const SMTPRecordedLine>(m_tx.envelope).first(m_tx.envelope.empty() ? 0 : m_tx.envelope.size() - 1);
}

void SMTPChannel::MTAFailed(const char* what)
{
    fwk::Logger::Log(fwk::kLogError, "SMTPChannel::MTAFailed - Email ID(%d) MTA failed - %s", EmailId(), what);
    DeferAndEnd(SMTPReplyText::kMTAFailedReply);
}

void SMTPChannel::DeferAndEnd(const char* reply)
{
    m_relay.Close();
    // A passing fault of the MTA: the client keeps its mail and tries again.
    try {
        PutClientLine(reply);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::DeferAndEnd - the client is gone too - %s", e.what());
        throw SMTPChannelQuitException("SMTPChannel::DeferAndEnd - QUIT");
    }
    // The session ends here: the client's next line hears why.
    EndAtNextClientLine();
}

void SMTPChannel::PassReply(const MTAReply& reply, bool filterExtensions)
{
    if (reply.code == SMTPReplyCode::kChallenge) {
        m_mask.ChallengeMade();
    }
    // Only a 250 reply lists extensions; any other reply passes whole.
    const bool filter = filterExtensions && reply.code == SMTPReplyCode::kOk;
    const std::vector<std::string> shown = filter ? m_session.offer.Show(reply.lines, m_settings.useReplay)
                                                  : std::vector<std::string>();
    // The whole reply goes to the client in one write.
    std::string block;
    for (const std::string& line : filter ? shown : reply.lines) {
        LogClientLine(line);
        block += line;
        block += kLineEnd;
    }
    int sent = 0;
    m_client.Write(block.data(), static_cast<int>(block.size()), sent, m_settings.clientTimeoutMs);
}

// ---------------------------------------------------------------------------
// Mail reception, verdict and delivery

SMTPChannel::State SMTPChannel::CollectMail()
{
    m_settings.RefreshForMail();
    m_settings.dataPhase.logRaw = g_rawClient;
    m_data.Start();
    m_settings.dataPhase.sizeLimit = GetMailSizeLimit();
    SMTPDataPhase mail(m_context, m_tx, m_settings.dataPhase);
    mail.Read([this](std::string& line) { return ReadDataLine(line); });
    if (m_tx.oversized) {
        return RefuseOversizedMail();
    }
    m_tx.verdict = mail.Judge();
    ActOnVerdict(m_tx.verdict);
    // Delivered: the session goes on with the next mail, without the cost
    // of unwinding to the state loop as the other ends of a mail do.
    Reset();
    return State::kCollectEnvelope;
}

void SMTPChannel::ActOnVerdict(const Verdict& verdict)
{
    // The mail's text stays on one reply line too.
    const std::string refusal =
        SMTPReplyText::RefusalLine(m_settings.refusalText,
                    m_settings.includeReason ? std::optional<std::string>(WithoutLineBreaks(verdict.description))
                                             : std::nullopt);
    m_state = State::kEnding;
    const std::string refused = m_settings.useRejected ? refusal : SMTPReplyText::kSilentRefusal;
    if (verdict.result == MilterResult::kDiscard && verdict.quarantineFailed) {
        AnswerVerdict(SMTPReplyText::kMTAFailedReply, Email::kStatusError);
    }
    switch (verdict.result) {
    case MilterResult::kDiscard:
        AnswerVerdict(refused, Email::kStatusQuarantined);
    case MilterResult::kDiscardAgain:
        AnswerVerdict(refused, std::nullopt);
    case MilterResult::kTempFail:
        AnswerVerdict(SMTPReplyText::kGreyListedReply, Email::kStatusGraylisted);
    case MilterResult::kTempFailAgain:
        AnswerVerdict(SMTPReplyText::kGreyListedReply, std::nullopt);
    case MilterResult::kContinue:
    case MilterResult::kPassThrough:
        break;
    }
    Deliver();
}

void SMTPChannel::AnswerVerdict(const std::string& reply, std::optional<int> trackStatus)
{
    // The row is committed before the client hears the verdict.
    if (trackStatus) {
        Track(reply, *trackStatus);
    }
    PutClientLine(reply);
    m_relay.ResetKept();
    EndAtNextClientLine();
}

void SMTPChannel::EndAtNextClientLine()
{
    std::string raw;
    ReadLineInTime(raw, m_settings.quitTimeoutMs);
    const SMTPClientLine read = SMTPClientLine::Read(std::move(raw), false);
    const std::string& line = read.text;
    const char* logged = read.command.GetVerb() == SMTPVerb::kAuth ? SMTPClientLine::kSecretLogText : line.c_str();
    if (g_rawClient) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::EndAtNextClientLine - Email ID(%d) raw smtp - %s", EmailId(),
                         logged);
    } else {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::EndAtNextClientLine - Email ID(%d) %s", EmailId(), logged);
    }
    m_relay.Close();
    if (line.size() == 4 && CompareNoCase(line, "quit") == 0) {
        PutClientLine(SMTPReplyText::kByeReply);
        m_state = State::kWelcome;
        throw SMTPChannelQuitNoRelayException("SMTPChannel::EndAtNextClientLine - QUIT");
    }
    SayClosing();
    throw SMTPChannelQuitNoRelayException("SMTPChannel::EndAtNextClientLine! - QUIT");
}

void SMTPChannel::Deliver()
{
    if (!DeliverAndAnswer()) {
        EndAtNextClientLine();
    }
}

bool SMTPChannel::DeliverAndAnswer()
{
    // From here the MTA may hold the mail: a stop lets its reply reach the
    // client first, or the client would send the mail again.
    const SMTPSessionLimits::Delivering delivering(m_client);
    if (!delivering.Allowed()) {
        fwk::Logger::Log(fwk::kLogWarning,
                         "SMTPChannel::DeliverAndAnswer - Email ID(%d) not delivered: the session was cut at shutdown",
                         EmailId());
        throw SMTPChannelQuitException("SMTPChannel::DeliverAndAnswer - cut at shutdown");
    }
    const Pointer<Email>& mail = m_context.GetEmail();
    const RelaySession::Delivery delivery = m_relay.Deliver(m_tx, mail ? mail->GetBodyText() : std::string_view());
    if (delivery.outcome == RelaySession::Delivery::Outcome::kUnreachable) {
        Track(SMTPReplyText::kMTADownReply, Email::kStatusError);
        PutClientLine(SMTPReplyText::kMTADownReply);
        // The outage is on the status line from its start (MTAOutage).
        return false;
    }
    if (delivery.outcome == RelaySession::Delivery::Outcome::kFailed) {
        DeliveryFailed(delivery.failure.c_str());
        return false;
    }
    if (delivery.outcome == RelaySession::Delivery::Outcome::kStopped) {
        DeliveryStopped(delivery.failure.c_str());
    }
    const MTAReply& reply = delivery.reply;
    const std::string replyText = JoinReply(reply.lines);
    if (reply.code == SMTPReplyCode::kOk) {
        Track(replyText, Email::kStatusDelivered);
        PassReply(reply, false);
        m_relay.RenewWorn();
        return true;
    }
    Track(replyText, Email::kStatusError);
    PassReply(reply, false);
    return false;
}

void SMTPChannel::DeliveryFailed(const char* what)
{
    fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::DeliveryFailed - Email ID(%d) delivery failed - %s", EmailId(),
                     what);
    m_relay.Close();
    // The MTA may come back: the client keeps the mail and sends it again.
    Track(SMTPReplyText::kMTAFailedReply, Email::kStatusError);
    try {
        PutClientLine(SMTPReplyText::kMTAFailedReply);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "SMTPChannel::DeliveryFailed - the client is gone too - %s", e.what());
        throw SMTPChannelQuitException("SMTPChannel::DeliveryFailed! - QUIT");
    }
}

void SMTPChannel::DeliveryStopped(const char* what)
{
    fwk::Logger::Log(fwk::kLogWarning, "SMTPChannel::DeliverAndAnswer - Email ID(%d) not delivered - %s", EmailId(),
                     what);
    // The MTA holds nothing of the mail: the client keeps it and sends it
    // again once the gateway is back.
    Track(SMTPReplyText::kShuttingDownReply, Email::kStatusError);
    SayLastWord(SMTPReplyText::kShuttingDownReply);
    throw SMTPChannelQuitException("SMTPChannel::DeliverAndAnswer - the stop's bound");
}

void SMTPChannel::Track(const std::string& reply, int status)
{
    VerdictRecorder::Track(m_tx.verdict, m_context.GetEmail(), reply, status);
}
