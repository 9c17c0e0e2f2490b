#include "engine/RelaySession.h"

#include "engine/IContext.h"
#include "engine/SMTPChannelException.h"
#include "engine/SMTPClientLine.h"
#include "engine/SMTPReplyCode.h"
#include "engine/SMTPTransaction.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/net/SocketException.h"

RelaySession::RelaySession(const fwk::IContext& context, const SMTPReplay& replay)
    : m_context(context), m_mta(context), m_replay(replay)
{
}

int RelaySession::EmailId() const
{
    return m_context.GetEmailID();
}

void RelaySession::SetReplay(bool useReplay, int keepTimeMs)
{
    m_useReplay = useReplay;
    m_keepTimeMs = keepTimeMs;
}

void RelaySession::StartSession()
{
    m_unavailable = false;
}

void RelaySession::Connect()
{
    try {
        if (m_mta.Connect(MTAConnection::AtStop::kAbandon)) {
            return;
        }
    } catch (const MTAConnection::StopBoundReached& e) {
        fwk::Logger::Log(fwk::kLogDebug, "RelaySession::Connect - Email ID(%d) %s", EmailId(), e.what());
    }
    m_unavailable = true;
}

std::nullopt_t RelaySession::Failed(std::string what)
{
    m_mta.Close();
    m_failure = std::move(what);
    return std::nullopt;
}

std::nullopt_t RelaySession::TimedOut(const std::string& line, bool secret)
{
    // Closed with QUIT where it can go: the MTA may still act on the line.
    return Failed(StringFormat("the MTA did not answer %s within %d ms",
                               secret ? SMTPClientLine::kSecretLogText : line.c_str(), m_mta.GetTimeout())
                      .ToString());
}

RelaySession::Attempt RelaySession::Try(const std::string& line, bool secret)
{
    try {
        return {Attempt::Kind::kReply, m_mta.Exchange(line, secret), {}};
    } catch (const TCPSocketTimeoutException&) {
        return {Attempt::Kind::kTimedOut, {}, {}};
    } catch (const TCPSocketException& e) {
        return {Attempt::Kind::kLost, {}, e.what()};
    } catch (const SocketException& e) {
        return {Attempt::Kind::kLost, {}, e.what()};
    } catch (const MTAConnection::StopBoundReached& e) {
        return {Attempt::Kind::kStopped, {}, e.what()};
    }
}

std::optional<RelaySession::Reply> RelaySession::Exchange(const std::string& line, bool secret)
{
    Attempt attempt = Try(line, secret);
    switch (attempt.kind) {
    case Attempt::Kind::kReply: return std::move(attempt.reply);
    case Attempt::Kind::kTimedOut: return TimedOut(line, secret);
    case Attempt::Kind::kLost:
    case Attempt::Kind::kStopped: break;
    }
    return Failed(std::move(attempt.failure));
}

std::optional<RelaySession::Reply> RelaySession::Handshake(const std::string& line, bool secret)
{
    m_unanswered = false;
    Attempt attempt = Try(line, secret);
    switch (attempt.kind) {
    case Attempt::Kind::kReply: return std::move(attempt.reply);
    case Attempt::Kind::kTimedOut: m_unanswered = true; return CommandTimedOut(line, secret);
    case Attempt::Kind::kLost:
    case Attempt::Kind::kStopped: break;
    }
    return Failed(std::move(attempt.failure));
}

std::nullopt_t RelaySession::CommandTimedOut(const std::string& line, bool secret)
{
    (void)TimedOut(line, secret);
    fwk::Logger::Log(fwk::kLogWarning,
                     "RelaySession::Command - Email ID(%d) %s: the MTA connection is closed and the command is not "
                     "sent again",
                     EmailId(), m_failure.c_str());
    return std::nullopt;
}

std::optional<RelaySession::Reply> RelaySession::Command(const std::string& line, bool secret,
                                                         std::span<const SMTPRecordedLine> accepted)
{
    std::string ended = "no MTA connection";
    if (m_mta.IsOpen()) {
        Attempt attempt = Try(line, secret);
        switch (attempt.kind) {
        case Attempt::Kind::kReply:
            if (attempt.reply.code != SMTPReplyCode::kClosing) {
                return std::move(attempt.reply);
            }
            ended = attempt.reply.lines.back();
            break;
        // Not a lost connection: the MTA may have taken the line.
        case Attempt::Kind::kTimedOut: return CommandTimedOut(line, secret);
        case Attempt::Kind::kLost: ended = std::move(attempt.failure); break;
        case Attempt::Kind::kStopped: return Failed(std::move(attempt.failure));
        }
    }
    fwk::Logger::Log(fwk::kLogDebug,
                     "RelaySession::Command - Email ID(%d) the MTA connection ended - %s; a new one takes the "
                     "command",
                     EmailId(), ended.c_str());
    if (!Replace(accepted)) {
        return Failed("no new MTA connection");
    }
    return CommandOnNew(line, secret);
}

std::optional<RelaySession::Reply> RelaySession::CommandOnNew(const std::string& line, bool secret)
{
    Attempt attempt = Try(line, secret);
    switch (attempt.kind) {
    case Attempt::Kind::kReply: break;
    case Attempt::Kind::kTimedOut: return CommandTimedOut(line, secret);
    case Attempt::Kind::kLost:
    case Attempt::Kind::kStopped: return Failed(std::move(attempt.failure));
    }
    if (attempt.reply.code != SMTPReplyCode::kClosing) {
        return std::move(attempt.reply);
    }
    // The new connection ends as well: the MTA is going away.
    fwk::Logger::Log(fwk::kLogWarning, "RelaySession::CommandOnNew - Email ID(%d) a new MTA connection - %s",
                     EmailId(), attempt.reply.lines.back().c_str());
    return Failed(attempt.reply.lines.back());
}

bool RelaySession::Replace(std::span<const SMTPRecordedLine> accepted)
{
    m_mta.Close();
    try {
        if (!m_mta.Connect(MTAConnection::AtStop::kAbandon)) {
            return false;
        }
        const bool pipelining = m_replay.ReplayHandshake(m_mta);
        // The accepted envelope holds no DATA: no refusal can come back.
        if (!SMTPReplay::ReplayEnvelope(m_mta, accepted, pipelining)) {
            return true;
        }
    } catch (const StdException& e) {
        // A refused handshake, a failed socket or a stop's bound alike: no
        // new connection.
        fwk::Logger::Log(fwk::kLogWarning, "RelaySession::Replace - a new MTA connection - %s", e.what());
    }
    m_mta.Close();
    return false;
}

void RelaySession::KeepOrQuit()
{
    if (m_keepTimeMs > 0 && m_mta.IsOpen()) {
        m_mta.Keep(m_keepTimeMs);
        return;
    }
    m_mta.Close();
}

void RelaySession::ResetKept()
{
    if (!m_mta.IsKept() || !m_mta.Resume()) {
        return;
    }
    try {
        if (m_mta.Exchange("RSET", false).code == SMTPReplyCode::kOk) {
            return;
        }
    } catch (const TCPSocketException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "RelaySession::ResetKept - RSET on the kept MTA connection - %s", e.what());
    } catch (const SocketException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "RelaySession::ResetKept - RSET on the kept MTA connection - %s", e.what());
    } catch (const MTAConnection::StopBoundReached& e) {
        fwk::Logger::Log(fwk::kLogDebug, "RelaySession::ResetKept - RSET on the kept MTA connection - %s", e.what());
    }
    m_mta.Close();
}

void RelaySession::RenewWorn()
{
    if (!m_useReplay || m_mta.GetMailCount() < MTAConnection::kMaximumMails) {
        return;
    }
    // Without a new connection the client's next command tries again.
    (void)Replace({});
}

RelaySession::Delivery RelaySession::DeliveryFailed(std::string what)
{
    m_mta.Close();
    return {Delivery::Outcome::kFailed, {}, std::move(what)};
}

RelaySession::Delivery RelaySession::DeliveryStopped(const char* what)
{
    // Before its end of data the MTA holds nothing of the mail.
    m_mta.Close();
    return {Delivery::Outcome::kStopped, {}, what};
}

RelaySession::Delivery RelaySession::DataRefused(Reply refusal)
{
    fwk::Logger::Log(fwk::kLogWarning, "RelaySession::Deliver - Email ID(%d) the MTA refused DATA - %s", EmailId(),
                     refusal.lines.back().c_str());
    return {Delivery::Outcome::kReplied, std::move(refusal), {}};
}

RelaySession::Delivery RelaySession::Deliver(const SMTPTransaction& mail, std::string_view bodyText)
{
    try {
        if (std::optional<Delivery> ended = SendUpToEndOfData(mail, bodyText)) {
            return *ended;
        }
    } catch (const MTAConnection::StopBoundReached& e) {
        return DeliveryStopped(e.what());
    }
    // The end of data went out: whatever fails now is never tried again.
    try {
        return {Delivery::Outcome::kReplied, m_mta.ReadDataDoneReply(), {}};
    } catch (const TCPSocketException& e) {
        // A silent MTA is as passing a fault as a lost one.
        return DeliveryFailed(e.what());
    } catch (const SocketException& e) {
        return DeliveryFailed(e.what());
    }
}

std::optional<RelaySession::Delivery> RelaySession::SendUpToEndOfData(const SMTPTransaction& mail,
                                                                      std::string_view bodyText)
{
    Reply refusal;
    switch (SendOnKept(mail, bodyText, refusal)) {
    case KeptSend::kSent:
        return std::nullopt;
    case KeptSend::kRefused:
        return DataRefused(std::move(refusal));
    case KeptSend::kBroken:
        return DeliveryFailed("the MTA answered DATA with " + refusal.lines.back());
    case KeptSend::kGivenUp:
        return DeliveryFailed(m_failure);
    case KeptSend::kGone:
        break;
    }
    if (std::optional<Delivery> ended = Replay(mail.envelope)) {
        return ended;
    }
    try {
        SendData(mail, bodyText);
    } catch (const TCPSocketException& e) {
        return DeliveryFailed(e.what());
    } catch (const SocketException& e) {
        return DeliveryFailed(e.what());
    } catch (const MTAConnection::OutOfSequence& e) {
        return DeliveryFailed(e.what());
    }
    return std::nullopt;
}

RelaySession::KeptSend RelaySession::SendOnKept(const SMTPTransaction& mail, std::string_view bodyText, Reply& refusal)
{
    if (!m_mta.IsKept()) {
        return KeptSend::kGone;
    }
    if (!m_mta.Resume()) {
        fwk::Logger::Log(fwk::kLogDebug,
                         "RelaySession::SendOnKept - Email ID(%d) the kept MTA connection was ended in the meantime",
                         EmailId());
        return KeptSend::kGone;
    }
    std::string failure;
    try {
        const Reply reply = m_mta.Exchange("DATA", false);
        const MTAConnection::DataReply judged = MTAConnection::JudgeDataReply(reply.code);
        if (judged == MTAConnection::DataReply::kGoAhead) {
            return SendDataOnKept(mail, bodyText);
        }
        if (judged == MTAConnection::DataReply::kBroken) {
            refusal = reply;
            return KeptSend::kBroken;
        }
        if (reply.code != SMTPReplyCode::kClosing) {
            refusal = reply;
            return KeptSend::kRefused;
        }
        failure = reply.lines.back();
    } catch (const TCPSocketTimeoutException&) {
        // DATA unanswered leaves the MTA's state unknown: never sent again.
        (void)TimedOut("DATA", false);
        return KeptSend::kGivenUp;
    } catch (const TCPSocketException& e) {
        failure = e.what();
    } catch (const SocketException& e) {
        failure = e.what();
    }
    return KeptFailed(failure);
}

RelaySession::KeptSend RelaySession::SendDataOnKept(const SMTPTransaction& mail, std::string_view bodyText)
{
    try {
        SendData(mail, bodyText);
        return KeptSend::kSent;
    } catch (const TCPSocketException& e) {
        return KeptFailed(e.what());
    } catch (const SocketException& e) {
        return KeptFailed(e.what());
    } catch (const MTAConnection::OutOfSequence& e) {
        // Not a passing failure: the MTA that spoke out of turn is not given
        // the mail again.
        (void)Failed(e.what());
        return KeptSend::kGivenUp;
    }
}

RelaySession::KeptSend RelaySession::KeptFailed(const std::string& failure)
{
    // Before the end of data the MTA holds nothing of the mail.
    fwk::Logger::Log(fwk::kLogWarning,
                     "RelaySession::SendOnKept - Email ID(%d) the kept MTA connection failed - %s; a new one delivers",
                     EmailId(), failure.c_str());
    m_mta.Close();
    return KeptSend::kGone;
}

std::optional<RelaySession::Delivery> RelaySession::Replay(const std::vector<SMTPRecordedLine>& envelope)
{
    if (!m_useReplay) {
        return std::nullopt;
    }
    m_unavailable = !m_mta.Connect(MTAConnection::AtStop::kFinish);
    if (m_unavailable) {
        return Delivery{Delivery::Outcome::kUnreachable, {}, {}};
    }
    try {
        const bool pipelining = m_replay.ReplayHandshake(m_mta);
        if (std::optional<Reply> refusal = SMTPReplay::ReplayEnvelope(m_mta, envelope, pipelining)) {
            return DataRefused(std::move(*refusal));
        }
        return std::nullopt;
    } catch (const SMTPChannelException& e) {
        return DeliveryFailed(e.what());
    } catch (const TCPSocketException& e) {
        return DeliveryFailed(e.what());
    } catch (const SocketException& e) {
        return DeliveryFailed(e.what());
    }
}

void RelaySession::SendData(const SMTPTransaction& mail, std::string_view bodyText)
{
    // A composed mail always has its empty line.
    m_mta.SendData(mail.headerLines, mail.headerEnded || mail.rewrittenBody.has_value(), mail.rewrittenBody, bodyText);
}
