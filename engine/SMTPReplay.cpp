#include "engine/SMTPReplay.h"

#include "engine/MTAConnection.h"
#include "engine/SMTPChannelException.h"
#include "engine/SMTPCommand.h"
#include "engine/SMTPReplyCode.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/net/SMTPLineWriter.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr size_t kCodeLength = 3;
// The EHLO keyword that lets a replay send its envelope as one group.
constexpr std::string_view kPipeliningKeyword = "PIPELINING";
// The most lines of one pipelined group: their replies always fit the
// socket buffers, so neither side can stall the other.
constexpr size_t kMaximumGroupLines = 100;
// The replies that let a replayed envelope line pass, those the session
// took for it (an AUTH exchange stays in the envelope until its end, so
// its 334 may come again); DATA passes on 354 alone.
constexpr std::array<const char*, 4> kAcceptedCodes = {"200", SMTPReplyCode::kOk, SMTPReplyCode::kChallenge,
                                                      SMTPReplyCode::kAuthenticated};

bool OffersPipelining(const MTAConnection::Reply& reply)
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

}  // namespace

bool SMTPReplay::ReplayHandshake(MTAConnection& mta) const
{
    bool pipelining = false;
    for (const SMTPRecordedLine& line : m_handshake) {
        pipelining = ReplayHandshakeLine(mta, line);
    }
    // Without it the MTA would see the client as a stranger.
    ReplayLogin(mta);
    return pipelining;
}

void SMTPReplay::ReplayLogin(MTAConnection& mta) const
{
    // Each answer only after the MTA's challenge, and only its 235 ends the
    // exchange: anything else leaves the client unknown to this connection.
    for (size_t index = 0; index < m_login.size(); ++index) {
        const MTAConnection::Reply reply = mta.Exchange(m_login[index].text, true);
        const bool last = index + 1 == m_login.size();
        if (reply.code != (last ? SMTPReplyCode::kAuthenticated : SMTPReplyCode::kChallenge)) {
            throw SMTPChannelException(
                StringFormat("SMTPReplay::ReplayHandshake - AUTH failed - %s", reply.lines.back().c_str()).ToString());
        }
    }
}

bool SMTPReplay::ReplayHandshakeLine(MTAConnection& mta, const SMTPRecordedLine& line) const
{
    const MTAConnection::Reply reply = mta.Exchange(line.text, line.secret);
    if (reply.code == SMTPReplyCode::kOk) {
        return OffersPipelining(reply);
    }
    // A refused EHLO lets the recorded HELO after it take over.
    if (reply.code == "500" || reply.code == "501" || reply.code == "502") {
        return false;
    }
    for (const SMTPRecordedLine& recorded : m_handshake) {
        fwk::Logger::Log(fwk::kLogError, "SMTPReplay::ReplayHandshake - %s",
                         recorded.LogText());
    }
    throw SMTPChannelException(StringFormat("SMTPReplay::ReplayHandshake - smtp handshaking failed - PutRelayLine(%s), "
                                            "GetRelayLine(%s)",
                                            line.LogText(),
                                            reply.lines.back().c_str())
                                   .ToString());
}

bool SMTPReplay::EndsGroup(const SMTPRecordedLine& line)
{
    const SMTPVerb verb = line.command.GetVerb();
    return line.secret || (verb != SMTPVerb::kMail && verb != SMTPVerb::kRcpt && verb != SMTPVerb::kRset);
}

bool SMTPReplay::MayCloseGroup(const SMTPRecordedLine& line)
{
    return !line.secret && line.command.GetVerb() != SMTPVerb::kAuth;
}

std::optional<MTAConnection::Reply> SMTPReplay::ReplayEnvelope(MTAConnection& mta,
                                                               std::span<const SMTPRecordedLine> envelope,
                                                               bool pipelining)
{
    std::string lastCode;
    size_t next = 0;
    while (next < envelope.size()) {
        // Without PIPELINING every line waits for the reply before it.
        size_t end = next + 1;
        while (pipelining && end < envelope.size() && end - next < kMaximumGroupLines &&
               !EndsGroup(envelope[end - 1]) && MayCloseGroup(envelope[end])) {
            ++end;
        }
        SendEnvelopeGroup(mta, envelope, next, end, lastCode);
        // The replies come in the order of the commands; each is judged as
        // if its command had gone alone.
        for (size_t index = next; index < end; ++index) {
            const SMTPRecordedLine& line = envelope[index];
            const char* logged = IsSecretEnvelopeLine(line, lastCode) ? SMTPClientLine::kSecretLogText : line.text.c_str();
            fwk::Logger::Log(fwk::kLogDebug, "SMTPReplay::ReplayEnvelope - smtpHeader message - %s", logged);
            const MTAConnection::Reply reply = mta.ReadReply();
            lastCode = reply.code;
            fwk::Logger::Log(fwk::kLogDebug, "SMTPReplay::ReplayEnvelope - smtpHeader response - %s",
                             reply.lines.back().c_str());
            if (line.command.GetVerb() == SMTPVerb::kData) {
                if (std::optional<MTAConnection::Reply> refusal = DataRefusal(reply, index + 1 == envelope.size())) {
                    return refusal;
                }
                continue;
            }
            if (std::find(kAcceptedCodes.begin(), kAcceptedCodes.end(), reply.code) != kAcceptedCodes.end()) {
                continue;
            }
            throw SMTPChannelException("SMTPReplay::ReplayEnvelope - smtp header failed");
        }
        next = end;
    }
    return std::nullopt;
}

std::optional<MTAConnection::Reply> SMTPReplay::DataRefusal(const MTAConnection::Reply& reply, bool last)
{
    switch (MTAConnection::JudgeDataReply(reply.code)) {
    case MTAConnection::DataReply::kGoAhead:
        return std::nullopt;
    case MTAConnection::DataReply::kRefused:
        // A 421 is the connection's end, no verdict on the mail.
        if (last && reply.code != SMTPReplyCode::kClosing) {
            return reply;
        }
        break;
    case MTAConnection::DataReply::kBroken:
        // It holds no mail: the mail's lines would reach it as commands.
        throw SMTPChannelException("SMTPReplay::ReplayEnvelope - the MTA answered DATA with " + reply.lines.back());
    }
    throw SMTPChannelException("SMTPReplay::ReplayEnvelope - smtp header failed");
}

void SMTPReplay::SendEnvelopeGroup(MTAConnection& mta, std::span<const SMTPRecordedLine> envelope, size_t from,
                                   size_t end, const std::string& lastCode)
{
    if (end - from == 1) {
        const SMTPRecordedLine& line = envelope[from];
        mta.PutLine(line.text, IsSecretEnvelopeLine(line, lastCode));
        return;
    }
    // Only the first line can follow a 334; the others follow MAIL, RCPT or
    // RSET and are never secret.
    std::string block;
    for (size_t index = from; index < end; ++index) {
        const SMTPRecordedLine& line = envelope[index];
        if (MTAConnection::IsRawLogging()) {
            const bool secret = IsSecretEnvelopeLine(line, index == from ? lastCode : std::string());
            mta.LogRawLine(secret ? SMTPClientLine::kSecretLogText : line.text);
        }
        SMTPLineWriter::AppendCommand(block, line.text);
    }
    mta.SendCommands(block, end - from);
}

bool SMTPReplay::IsSecretEnvelopeLine(const SMTPRecordedLine& line, const std::string& lastCode)
{
    // An AUTH line and the answers to its challenges are never logged.
    return line.secret || line.command.GetVerb() == SMTPVerb::kAuth || lastCode == SMTPReplyCode::kChallenge;
}
