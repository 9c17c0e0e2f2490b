#include "mail/Email.h"

#include "framework/DateTime.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/MD5.h"
#include "framework/Mutex.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/Regex.h"
#include "framework/StringUtils.h"
#include "mail/AddressList.h"
#include "mail/Anonymizer.h"
#include "mail/AnonymizerEmptyException.h"
#include "mail/AsciiCase.h"
#include "mail/EncodedWords.h"
#include "mail/HeaderFieldLine.h"
#include "mail/HtmlEntities.h"
#include "mail/MessageTextParser.h"
#include "mail/SignatureAlgorithm.h"
#include "mail/parser/ContentField.h"
#include "mail/parser/HeaderField.h"

#include <exception>
#include <optional>

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kFromPrefix = "from:";
constexpr std::string_view kFromField = "From";
constexpr std::string_view kSubjectField = "Subject";
constexpr std::string_view kContentTypeField = "Content-Type";
constexpr uint32_t kBytesPerLineEnd = 23;

// The process-wide mail id counter and the date IsNewDay saw last, under
// one lock.
struct IdCounter {
    MutexReadWriteInstance lock;
    int value = 0;
    std::string lastDay;
};

IdCounter& Ids()
{
    static IdCounter ids;
    return ids;
}

bool IsContinuationLine(std::string_view line)
{
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// A field is its line and the lines that continue it (those that start
// with a blank or a tab); appends those after position and moves past them.
void AppendContinuationLines(std::string_view text, size_t& position, std::string& value)
{
    size_t next = position;
    std::string_view line;
    while (NextLine(text, next, line) && IsContinuationLine(line)) {
        value.append("\r\n").append(line);
        position = next;
    }
}

// A field's value: its first line's part after the colon and the lines
// that continue it, joined by CR LF; position moves past them.
std::string FieldValue(std::string_view text, size_t& position, std::string_view first)
{
    std::string value(first);
    AppendContinuationLines(text, position, value);
    return value;
}

std::string_view TrimmedStart(std::string_view value)
{
    const size_t start = value.find_first_not_of(" \t");
    // An empty rest still points into the text: ranges are taken from it.
    return value.substr(start == std::string_view::npos ? value.size() : start);
}

// The subject as a mail reader shows it: encoded words decoded (bare
// 8-bit text in the charset of the mail's Content-Type), as entity text.
std::string DecodedSubject(std::string_view subjectValue, std::string_view contentTypeValue)
{
    std::string charset;
    if (!contentTypeValue.empty()) {
        MailParser::HeaderField contentType("Content-Type", std::string(contentTypeValue));
        (void)contentType.StripComments();
        MailParser::ContentTypeField field;
        field.Parse(contentType.value);
        if (const std::string* declared = field.FindParameter("charset")) {
            charset = *declared;
        }
    }
    const MailParser::HeaderField subject("Subject", std::string(subjectValue));
    return ToShownEntityText(DecodeEncodedWordsAsShown(charset, subject.GetUnfoldedValue()));
}

// "<" + the address of the first mailbox a reader shows in the From field,
// kept as sent; empty where that mailbox has no usable address.
std::string SenderOf(std::string_view fromValue)
{
    const std::optional<std::string> address = AddressList::Sender(fromValue);
    return address ? "<" + *address + ">" : std::string();
}

// Where the body begins: after the first empty line at or after position,
// or at the end of the text. A line that is no field ends the header early,
// but what follows it up to that empty line is no body either: its From
// field counts no more than its Subject field.
size_t BodyStart(std::string_view text, size_t position)
{
    std::string_view line;
    while (NextLine(text, position, line)) {
        if (line.empty()) {
            break;
        }
    }
    return position;
}

// The lines of the header section: fields and the lines that continue
// them. A line that is neither ends it, as it does for readers.
class HeaderSection {
public:
    explicit HeaderSection(std::string_view text) : m_text(text) {}

    // The next field's name and first line; none at the section's end.
    std::optional<HeaderFieldLine::Field> NextField()
    {
        std::string_view line;
        size_t next = m_position;
        while (!m_ended && NextLine(m_text, next, line)) {
            if (const std::optional<HeaderFieldLine::Field> field = HeaderFieldLine::Read(line)) {
                m_position = next;
                return field;
            }
            if (!HeaderFieldLine::IsContinuation(line)) {
                break;
            }
            m_position = next;
        }
        m_ended = true;
        return std::nullopt;
    }

    // The value of the field just read: its first line's value and the
    // lines that continue it, joined by CR LF.
    std::string Value(const HeaderFieldLine::Field& field)
    {
        return FieldValue(m_text, m_position, TrimmedStart(field.value));
    }

    // Where the section's last line ends: the body starts there (its empty
    // line, or a line that is no field).
    size_t End() const { return m_position; }

private:
    std::string_view m_text;
    size_t m_position = 0;
    bool m_ended = false;
};

}  // namespace

Email::Email(bool check, bool upload, bool assignId) : m_checkRequested(check), m_uploadRequested(upload)
{
    if (!assignId) {
        return;
    }
    IdCounter& ids = Ids();
    MutexWrite lock(ids.lock);
    m_emailId = ++ids.value;
    if (ids.value >= kMaxEmailId) {
        ids.value = 0;
    }
}

Email::~Email() = default;

void Email::AppendHeader(std::string_view text)
{
    m_headerText += text;
    m_rawText += text;
}

void Email::AppendBody(std::string_view line)
{
    if (m_bodySize > kMaxBodySize) {
        throw EmailException("Email::AppendBody - max body size reached");
    }
    m_rawText += line;
    m_bodySize += line.size();
}

void Email::AppendBodyLine(std::string_view line)
{
    AppendBody(line);
    m_rawText += kLineEnd;
    m_bodySize += kLineEnd.size();
}

std::string Email::GetBody() const
{
    return std::string(GetBodyText());
}

std::string_view Email::GetBodyText() const
{
    return std::string_view(m_rawText).substr(m_rawText.size() - m_bodySize);
}

void Email::AddRecipient(std::string_view address)
{
    const std::string lower = ToLower(address);
    if (m_recipients.empty()) {
        m_recipients = lower;
        return;
    }
    m_recipients += ' ';
    m_recipients += lower;
    m_multipleRecipients = true;
}

void Email::SetSubject(std::string_view text)
{
    if (m_rawSubject.empty()) {
        m_rawSubject = text;
    }
}

void Email::SetMailFrom(std::string_view address)
{
    m_mailFrom = address;
}

void Email::SetSourceIp(uint32_t ip)
{
    m_sourceIp = ip;
}

void Email::Create(bool check, bool upload)
{
    m_checkRequested = check;
    m_uploadRequested = upload;
    CompleteLines();
}

void Email::Create(std::string_view mailFrom, std::string_view recipients, std::string_view subject,
                   std::string_view headerText, std::string_view bodyText)
{
    m_mailFrom = mailFrom;
    m_recipients = ToLower(recipients);
    m_rawSubject = subject;
    m_headerText = headerText;
    m_rawText.assign(headerText).append(bodyText);
    m_bodySize = bodyText.size();
    CompleteLines();
}

void Email::CreateFromRaw(std::string_view text)
{
    m_rawText = text;
    m_bodySize = 0;
    const size_t headerEnd = text.size() > 3 ? text.find(kHeaderEnd) : std::string_view::npos;
    m_headerText = text.substr(0, headerEnd);
    CompleteLines();
}

void Email::CompleteLines()
{
    ReadHeaderFields();
    Anonymizer();
}

void Email::ReadHeaderFields()
{
    // The first From field is the sender; any further one is kept for the
    // lists, since readers differ on which of them they show.
    HeaderSection header(m_rawText);
    bool fromSeen = false;
    while (const std::optional<HeaderFieldLine::Field> field = header.NextField()) {
        if (!m_subjectValue && EqualsNoCase(field->name, kSubjectField)) {
            m_subjectValue = header.Value(*field);
            continue;
        }
        if (!m_contentTypeValue && EqualsNoCase(field->name, kContentTypeField)) {
            m_contentTypeValue = header.Value(*field);
            continue;
        }
        if (!EqualsNoCase(field->name, kFromField)) {
            continue;
        }
        std::string sender = SenderOf(header.Value(*field));
        if (fromSeen) {
            m_otherHeaderFroms.push_back(std::move(sender));
            continue;
        }
        m_headerFrom = std::move(sender);
        fromSeen = true;
    }
    // The receiver hands the first Subject line it meets, wherever the
    // header ended: one after the end is no subject.
    if (!m_subjectValue) {
        m_rawSubject.clear();
    }
    if (!fromSeen) {
        FindBodyFrom(BodyStart(m_rawText, header.End()));
    }
}

std::string Email::ReadSubject() const
{
    // Bare 8-bit text is in the charset of the first Content-Type field.
    if (!m_subjectValue) {
        return {};
    }
    return DecodedSubject(*m_subjectValue, m_contentTypeValue.value_or(std::string()));
}

void Email::FindBodyFrom(size_t position)
{
    // A From line, or one of the two lines after it, holding an address.
    int tries = 0;
    std::string_view line;
    while (NextLine(m_rawText, position, line)) {
        if (StartsWithNoCase(line, kFromPrefix)) {
            tries = 1;
        } else if (tries != 1 && tries != 2) {
            continue;
        }
        const std::string address = FindEmailAddress(line);
        if (!address.empty()) {
            m_headerFrom = "<" + address + ">";
            return;
        }
        ++tries;
    }
}

void Email::Anonymizer()
{
    if (!m_anonymisedLines.empty()) {
        return;
    }
    fwk::LogInstance log("Email::Anonymizer", fwk::kLogDebugThread);
    ::Anonymizer anonymizer;
    std::vector<std::string> lines = anonymizer.Anonymize(m_rawText, m_recipients, kMaxAnonymisedLines);
    if (lines.empty()) {
        throw AnonymizerEmptyException();
    }
    m_anonymisedLines = std::move(lines);
    m_anonymizerVersion = IntToString(anonymizer.GetVersion());
    m_longestUrlHost = anonymizer.GetLongestHost();
}

bool Email::ComputeFingerprint(Fingerprint& fingerprint) const
{
    if (m_anonymisedLines.empty()) {
        return false;
    }
    MD5 md5;
    SignatureAlgorithm algorithm;
    {
        fwk::LogInstance log("Email::Signature - SignatureAlgorithm", fwk::kLogDebugThread);
        MessageTextParser parser(algorithm);
        uint32_t sum = 0;
        bool first = true;
        for (const std::string& line : m_anonymisedLines) {
            parser.ParseLine(line);
            // The lines joined by CR LF, without a final one.
            if (!first) {
                md5.Update(kLineEnd);
            }
            md5.Update(line);
            first = false;
            for (const char c : line) {
                sum += static_cast<unsigned char>(c);
            }
            sum += kBytesPerLineEnd;
        }
        parser.End();
        fingerprint.byteSum = IntToString(static_cast<int32_t>(sum));
    }
    {
        fwk::LogInstance log("Email::Signature - store our results", fwk::kLogDebugThread);
        md5.Final(fingerprint.digest);
        fingerprint.md5Hex = BytesToHex(fingerprint.digest.data(), fingerprint.digest.size());
        fingerprint.signatureVersion = IntToString(algorithm.GetVersion());
        fingerprint.signatureBytes = algorithm.GetBuckets();
        fingerprint.signatureHex = algorithm.GetSignatureHex();
    }
    fingerprint.subject = algorithm.GetSubject();
    return true;
}

void Email::Signature()
{
    if (m_fingerprintReady.load(std::memory_order_acquire)) {
        return;
    }
    Mutex lock(m_signatureLock);
    if (m_fingerprintReady.load(std::memory_order_relaxed)) {
        return;
    }
    fwk::LogInstance log("Email::Signature", fwk::kLogDebugThread);
    try {
        Fingerprint fingerprint;
        if (!ComputeFingerprint(fingerprint)) {
            return;
        }
        m_fingerprint = std::move(fingerprint);
        m_fingerprintReady.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        // No fingerprint: the next caller tries again.
        fwk::Logger::Log(fwk::kLogWarning, "Email::Signature - %s", e.what());
    }
}

const Email::Fingerprint* Email::ReadyFingerprint()
{
    Signature();
    return m_fingerprintReady.load(std::memory_order_acquire) ? &m_fingerprint : nullptr;
}

bool Email::HasFingerprint()
{
    return ReadyFingerprint() != nullptr;
}

std::string Email::GetMd5()
{
    const Fingerprint* fingerprint = ReadyFingerprint();
    return fingerprint ? fingerprint->md5Hex : std::string();
}

std::string Email::GetDigestHex()
{
    return GetMd5();
}

std::string Email::GetSignature()
{
    const Fingerprint* fingerprint = ReadyFingerprint();
    return fingerprint ? fingerprint->signatureHex : std::string();
}

std::string Email::GetByteSum()
{
    const Fingerprint* fingerprint = ReadyFingerprint();
    return fingerprint ? fingerprint->byteSum : std::string();
}

std::string Email::GetSignatureVersion()
{
    const Fingerprint* fingerprint = ReadyFingerprint();
    return fingerprint ? fingerprint->signatureVersion : std::string();
}

Email::DigestBytes Email::GetDigestBytes()
{
    const Fingerprint* fingerprint = ReadyFingerprint();
    return fingerprint ? fingerprint->digest : DigestBytes{};
}

Email::SignatureBytes Email::GetSignatureBytes()
{
    const Fingerprint* fingerprint = ReadyFingerprint();
    return fingerprint ? fingerprint->signatureBytes : SignatureBytes{};
}

std::string Email::GetSubject()
{
    std::call_once(m_subjectOnce, [this] { m_subject = ReadSubject(); });
    return m_subject;
}

std::string Email::GetFingerprintSubject()
{
    const Fingerprint* fingerprint = ReadyFingerprint();
    return fingerprint ? fingerprint->subject : std::string();
}

Email::View Email::GetView() const
{
    // As many body lines as the fingerprint reads at most: the page shows a
    // short start of the text.
    SignatureAlgorithm algorithm;
    MessageTextParser parser(algorithm);
    bool inHeader = true;
    size_t bodyLines = 0;
    size_t position = 0;
    std::string_view line;
    while (NextLine(m_rawText, position, line)) {
        if (!inHeader && ++bodyLines > kMaxAnonymisedLines) {
            break;
        }
        inHeader = inHeader && !line.empty();
        parser.ParseLine(line);
    }
    parser.End();
    return View{algorithm.GetText(), algorithm.GetHtmlText()};
}

void Email::WaitForCheck(int ms)
{
    (void)m_checkDone.Wait(ms);
    MutexWrite lock(m_lock);
    m_waiterGone = true;
}

void Email::SignalCheckDone()
{
    {
        MutexRead lock(m_lock);
        if (!m_checkRequested) {
            return;
        }
    }
    m_checkDone.Stop();
}

void Email::SetCheckUpload(bool check, bool upload)
{
    MutexWrite lock(m_lock);
    m_checkRequested = check;
    m_uploadRequested = upload;
}

void Email::SetKnownSpam(bool value)
{
    MutexWrite lock(m_lock);
    m_knownSpam = value;
    if (value) {
        m_uploadRequested = false;
    }
}

void Email::SetQuarantinedBy(int code)
{
    MutexWrite lock(m_lock);
    m_quarantinedBy = code;
}

int Email::GetQuarantinedBy() const
{
    MutexRead lock(m_lock);
    return m_quarantinedBy;
}

bool Email::IsKnownSpam() const
{
    MutexRead lock(m_lock);
    return m_knownSpam;
}

bool Email::IsWaiterGone() const
{
    MutexRead lock(m_lock);
    return m_waiterGone;
}

bool Email::IsCheckRequested() const
{
    MutexRead lock(m_lock);
    return m_checkRequested;
}

bool Email::IsUploadRequested() const
{
    MutexRead lock(m_lock);
    return m_uploadRequested;
}

void Email::SetErrorText(std::string_view text)
{
    MutexWrite lock(m_lock);
    m_errorText = text;
}

std::string Email::GetStatusName() const
{
    switch (m_status) {
    case kStatusDelivered:
        return "Delivered";
    case kStatusQuarantined:
        return "Quarantined";
    case kStatusGraylisted:
        return "Graylisted";
    case kStatusError:
        return "Errors";
    case kStatusProcessing:
        return "Processing";
    default:
        return {};
    }
}

bool Email::IsNewDay()
{
    return IsNewDay(fwk::DateTime::Now().ToDateString());
}

bool Email::IsNewDay(std::string_view today)
{
    IdCounter& ids = Ids();
    MutexWrite lock(ids.lock);
    if (today == ids.lastDay) {
        return false;
    }
    if (ids.value > 1) {
        ids.value = 0;
    }
    ids.lastDay = today;
    return true;
}

void Email::SetEmailIdCounter(int value)
{
    IdCounter& ids = Ids();
    MutexWrite lock(ids.lock);
    ids.value = value;
}
