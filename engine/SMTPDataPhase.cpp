#include "engine/SMTPDataPhase.h"

#include "engine/ReportSpamLink.h"
#include "engine/SMTPChannelException.h"
#include "framework/DateTime.h"
#include "framework/Logger.h"
#include "framework/StringUtils.h"
#include "framework/net/IPAddress.h"
#include "mail/HeaderFieldLine.h"

#include <iterator>
#include <optional>
#include <utility>

namespace {

constexpr const char* kLineEnd = "\r\n";

constexpr std::string_view kSubjectField = "Subject";

}  // namespace

SMTPDataPhase::SMTPDataPhase(fwk::IContext& context, SMTPTransaction& mail, const Settings& settings)
    : m_context(context), m_mail(mail), m_settings(settings)
{
}

void SMTPDataPhase::Read(const ReadLine& read)
{
    m_mail.headerEnded = ReadHeader(read);
    if (m_mail.headerEnded) {
        ReadBody(read);
    }
}

bool SMTPDataPhase::ReadHeader(const ReadLine& read)
{
    std::string line;
    while (ReadChecked(read, line)) {
        // The fingerprint is taken from the mail as the MTA will store it.
        m_context.AppendHeader(line + kLineEnd);
        if (line.empty()) {
            EndSubject();
            return true;
        }
        std::string text = WithoutLineBreaks(line);
        FollowSubject(text);
        m_mail.headerLines.push_back(std::move(text));
    }
    EndSubject();
    return false;
}

void SMTPDataPhase::FollowSubject(std::string_view line)
{
    if (m_subjectField == SubjectField::kOpen) {
        if (HeaderFieldLine::IsContinuation(line)) {
            // Unfolding takes the line end away, nothing else.
            m_subject += line;
            return;
        }
        EndSubject();
    }
    if (m_subjectField != SubjectField::kAwaited) {
        return;
    }
    if (const auto value = HeaderFieldLine::ValueOf(line, kSubjectField)) {
        m_subject = *value;
        m_subjectField = SubjectField::kOpen;
        return;
    }
    // Readers end the header at a line that is no field: a Subject below it
    // is text of the mail.
    if (!HeaderFieldLine::IsContinuation(line) && !HeaderFieldLine::Read(line)) {
        m_subjectField = SubjectField::kRead;
    }
}

void SMTPDataPhase::EndSubject()
{
    if (m_subjectField != SubjectField::kOpen) {
        return;
    }
    // Only the first Subject field counts, even when it says nothing.
    m_subjectField = SubjectField::kRead;
    if (!m_subject.empty()) {
        m_context.SetSubject(m_subject);
    }
}

void SMTPDataPhase::ReadBody(const ReadLine& read)
{
    // One line's storage for the whole body: most mail is body lines. The
    // mail's text is the one copy of the body: delivery sends it.
    std::string line;
    while (ReadChecked(read, line)) {
        m_context.AppendBodyLine(line);
    }
}

bool SMTPDataPhase::ReadChecked(const ReadLine& read, std::string& line)
{
    if (!read(line)) {
        return false;
    }
    CheckMailLine(line);
    return FitsMailSize(read, line);
}

bool SMTPDataPhase::FitsMailSize(const ReadLine& read, const std::string& line)
{
    m_mail.size += line.size() + std::string_view(kLineEnd).size();
    if (m_mail.size <= m_settings.sizeLimit) {
        return true;
    }
    m_mail.oversized = true;
    // The client hears the refusal after its end of data, as a reply to the
    // whole mail; until then its lines are read and dropped.
    std::string dropped;
    while (read(dropped)) {
    }
    return false;
}

void SMTPDataPhase::CheckMailLine(std::string_view raw)
{
    // The mail itself: no command is read in it. A CR inside a line never
    // makes it empty, a lone dot or QUIT, so the line as read is checked.
    if (m_settings.logRaw) {
        const std::string text = WithoutLineBreaks(std::string(raw));
        fwk::Logger::Log(fwk::kLogDebug, "SMTPDataPhase::CheckMailLine: Email ID(%d) raw smtp - size(%d) %s",
                         m_context.GetEmailID(), static_cast<int>(text.size()), text.c_str());
    }
    // Only the first line: a QUIT below it, after an empty header
    // included, is text of the mail.
    const bool firstLine = std::exchange(m_firstLine, false);
    if (firstLine && raw.size() == 4 && CompareNoCase(raw, "quit") == 0) {
        throw SMTPChannelQuitException("SMTPDataPhase::CheckMailLine - QUIT");
    }
    if (!raw.empty()) {
        m_mail.emptyBodyLines = 0;
    } else if (++m_mail.emptyBodyLines >= m_settings.maxEmptyLines) {
        throw SMTPChannelQuitException("SMTPDataPhase::CheckMailLine - no body message QUIT");
    }
}

Verdict SMTPDataPhase::Judge()
{
    Verdict verdict = m_context.ProcessEmail();
    if (verdict.result == MilterResult::kPassThrough) {
        verdict.result = MilterResult::kContinue;
    }
    if (verdict.result != MilterResult::kContinue) {
        return verdict;
    }
    const MilterHeader header = GetMilterHeader();
    if (!header.name.empty() && !header.value.empty()) {
        InsertVerdictFields(
            m_mail.headerLines, header,
            VerdictFacts{verdict.spam, fwk::DateTime::Now().ToDateTimeString(), verdict.reason,
                         IPToString(m_context.GetClientIP()), m_context.GetSmtpFrom(), m_context.GetHeaderFrom()});
    }
    try {
        ReportSpam(verdict);
    } catch (...) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPDataPhase::Judge - adding the report spam link failed");
    }
    return verdict;
}

void SMTPDataPhase::InsertVerdictFields(std::vector<std::string>& headerLines, const MilterHeader& header,
                                        const VerdictFacts& facts)
{
    // A sender must not plant a verdict of its own.
    RemoveVerdictHeaders(headerLines, header.name);
    std::vector<std::string> lines = BuildVerdictHeaders(header, facts);
    const auto at = headerLines.begin() + static_cast<std::ptrdiff_t>(HeaderSectionEnd(headerLines));
    headerLines.insert(at, std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

void SMTPDataPhase::ReportSpam(const Verdict& verdict)
{
    const std::string& deliveredId = verdict.deliveredId;
    if (deliveredId.empty() || deliveredId == "0") {
        return;
    }
    const std::string& host = m_settings.webHostname;
    if (host.empty() || host == "localhost") {
        fwk::Logger::Log(fwk::kLogWarning,
                         "SMTPDataPhase::ReportSpam - Unable to add link, web_hostname must be set with a valid ip "
                         "address.");
        return;
    }
    const std::string link = ReportSpamLink::BuildLink(host, m_settings.webPort, deliveredId, verdict.bayesianId,
                                                       m_settings.deliveredIdBase64);
    try {
        // Only this rare rewrite holds the body a second time, as lines.
        const Pointer<Email>& mail = m_context.GetEmail();
        std::vector<std::string> body = mail ? SplitLines(mail->GetBodyText()) : std::vector<std::string>();
        if (!ReportSpamLink::AddPart(m_mail.headerLines, body, link, m_settings.reportSpamAction)) {
            fwk::Logger::Log(fwk::kLogDebug,
                             "SMTPDataPhase::ReportSpam - No link added: the mail is read two ways or would not keep every line; it goes out as it came.");
            return;
        }
        m_mail.rewrittenBody = std::move(body);
    } catch (const std::exception&) {
        fwk::Logger::Log(fwk::kLogWarning, "SMTPDataPhase::ReportSpam - Unable to add link, failed.");
    }
}
