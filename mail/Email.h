#pragma once
// One mail as it travels through the system: its envelope, its text as
// received (held once and read line by line, never copied into lines), its
// anonymised lines (the only form that leaves the site), its fingerprint
// (byte sum, MD5 and 64-bucket signature of the anonymised lines), the
// verdict fields and the hand-off of the cloud check between a session
// thread and a cloud worker.
//
// Always held through Pointer<Email>. Thread-safety:
// - Filling and completion (Append*, Add*, Set* of the envelope, Create*)
//   happen on the session thread before the mail is shared; they take no lock.
// - The flags of the cloud check (check and upload requested, known spam,
//   quarantined-by, waiter gone, error text) are read and written under the
//   mail's lock, from any thread.
// - The fingerprint is computed once, on the first call that needs it, even
//   when several threads ask at once; afterwards it never changes.
// - The plain accessors take no lock: their fields are written only while
//   the mail belongs to one thread (reason and status by the session thread).
//
// When the fingerprint cannot be computed (no anonymised lines, or a failure
// on the way), HasFingerprint is false and every fingerprint text
// (GetMd5, GetDigestHex, GetByteSum, GetSignature, GetSignatureVersion) is
// empty, so no caller can store a made-up digest; the byte arrays are then
// all zero and must not be used.

#include "framework/MutexInstance.h"
#include "framework/MutexReadWriteInstance.h"
#include "framework/RefCount.h"
#include "framework/WaitSemaphore.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Email : public RefCount {
public:
    static constexpr size_t kMaxBodySize = 0x7800000;
    static constexpr size_t kMaxAnonymisedLines = 800;
    // Ids run from 1 to this value, then start again at 1.
    static constexpr int kMaxEmailId = 0x7ffffff;
    static constexpr size_t kDigestSize = 16;
    static constexpr size_t kSignatureSize = 64;

    // Tracking states of GetStatus.
    static constexpr int kStatusDelivered = 0;
    static constexpr int kStatusQuarantined = 1;
    static constexpr int kStatusGraylisted = 2;
    static constexpr int kStatusError = 3;
    static constexpr int kStatusProcessing = 4;

    using DigestBytes = std::array<uint8_t, kDigestSize>;
    using SignatureBytes = std::array<uint8_t, kSignatureSize>;

    // With assignId the mail draws the next process-wide mail id; otherwise
    // its id is 0.
    Email(bool check, bool upload, bool assignId);
    ~Email() override;

    // Filling, on the session thread while the transaction runs. The texts
    // are appended as given: the caller ends each line with CR LF. The
    // header comes before the body.
    void AppendHeader(std::string_view text);
    // Throws EmailException once the body already holds more than
    // kMaxBodySize bytes; the mail keeps what it had.
    void AppendBody(std::string_view line);
    // The same for a line without its end, which gets CR LF.
    void AppendBodyLine(std::string_view line);
    // Lower-cased; recipients after the first are joined with one blank.
    void AddRecipient(std::string_view address);
    // Only the first Subject header counts.
    void SetSubject(std::string_view text);
    // The envelope sender as sent, case kept: what is recorded and shown.
    // Whatever compares it (lists, filters, grey-list keys) takes its own
    // form of it.
    void SetMailFrom(std::string_view address);
    // IPv4 address in network byte order.
    void SetSourceIp(uint32_t ip);

    // Completion, once per mail: raw text and lines, header From, anonymised
    // lines. Each throws AnonymizerEmptyException when the anonymiser keeps
    // no line (the raw lines and header From are set by then).
    void Create(bool check, bool upload);
    void Create(std::string_view mailFrom, std::string_view recipients, std::string_view subject,
                std::string_view headerText, std::string_view bodyText);
    // A stored mail: the header is the text before the first empty line.
    void CreateFromRaw(std::string_view text);

    // Computes the fingerprint unless it is already there. Never throws.
    void Signature();
    // Runs Signature; true when the fingerprint exists.
    [[nodiscard]] bool HasFingerprint();
    std::string GetMd5();
    // Equal to GetMd5: the MD5 of the anonymised lines, or empty.
    std::string GetDigestHex();
    std::string GetSignature();
    std::string GetByteSum();
    std::string GetSignatureVersion();
    DigestBytes GetDigestBytes();
    SignatureBytes GetSignatureBytes();
    // The first Subject field of the header as received, RFC 2047-decoded,
    // as entity text: what a mail reader shows, whatever the anonymiser
    // made of the line (it removes the recipient's mailbox name): every
    // character kept (one beyond U+FFFF as one numeric entity), Base64
    // read as readers read it (DecodeEncodedWordsAsShown,
    // ToShownEntityText). Set by the
    // completion, read at the first call (safe from any thread then);
    // empty without a Subject field. The header ends at its first line
    // that is neither a field nor a fold, as it does for readers.
    std::string GetSubject();
    // The decoded subject the fingerprint reads: that of the anonymised
    // lines, the recipient's mailbox name cut from it (so copies to several
    // recipients share it). Runs Signature; empty without a fingerprint.
    std::string GetFingerprintSubject();
    // The texts a page shows of the mail: its last plain and last HTML part
    // as entity text, parsed from the mail as received. The anonymised lines
    // are no display source: their header stays open past the blank line, so
    // body lines holding a colon or starting with a blank are dropped there.
    struct View {
        std::string text;
        std::string htmlText;
    };
    View GetView() const;
    // Set by the completion, unchanged afterwards.
    const std::vector<std::string>& GetAnonymisedLines() const { return m_anonymisedLines; }
    std::string GetAnonymizerVersion() const { return m_anonymizerVersion; }

    // The cloud check. The session thread waits; the worker signals on
    // every path. A signal before the wait is not lost.
    void WaitForCheck(int ms);
    void SignalCheckDone();
    void SetCheckUpload(bool check, bool upload);
    // True also clears upload requested.
    void SetKnownSpam(bool value);
    void SetQuarantinedBy(int code);
    int GetQuarantinedBy() const;
    bool IsKnownSpam() const;
    bool IsWaiterGone() const;
    bool IsCheckRequested() const;
    bool IsUploadRequested() const;
    void SetErrorText(std::string_view text);

    // Plain accessors.
    std::string GetTo() const { return m_recipients; }
    // The header and body as received: the one copy of the mail's bytes.
    const std::string& GetRaw() const { return m_rawText; }
    std::string GetHeaders() const { return m_headerText; }
    std::string GetBody() const;
    // The body inside the raw text, without a copy; valid while the mail
    // is not filled further.
    std::string_view GetBodyText() const;
    // As set (SetSubject), but empty once the completion finds no Subject
    // field in the header section.
    std::string GetRawSubject() const { return m_rawSubject; }
    std::string GetReason() const { return m_reason; }
    void SetReason(std::string_view reason) { m_reason = reason; }
    // "<" + the address of the first mailbox a reader shows in the first
    // From field + ">", as sent (a quoted local part whole)
    // (AddressList::Sender); empty when that mailbox has no usable address
    // or the field holds none (a name alone, a group of none, the null
    // "<>"), and the envelope sender stands in: a later mailbox never does.
    // The field's name may have blanks before its colon; the header ends
    // at its first line that is neither a field nor a fold.
    // A mail whose header has no From field gives the first address-like
    // text of a From line of its body (after the empty line that ends the
    // header as received: a From field after a line that ended the header
    // early counts no more than a Subject field there), or of one of the
    // two lines after it.
    std::string GetHeaderFrom() const { return m_headerFrom; }
    // The senders of the From fields after the first, each read as
    // GetHeaderFrom reads the first (empty where one names none). A mail
    // has one From field; readers differ on which of several they show.
    const std::vector<std::string>& GetOtherHeaderFroms() const { return m_otherHeaderFroms; }
    bool HasSeveralFromFields() const { return !m_otherHeaderFroms.empty(); }
    std::string GetMailFrom() const { return m_mailFrom; }
    std::string GetLanguage() const { return m_language; }
    std::string GetLongestUrlHost() const { return m_longestUrlHost; }
    int GetEmailId() const { return m_emailId; }
    uint32_t GetSourceIp() const { return m_sourceIp; }
    bool HasMultipleRecipients() const { return m_multipleRecipients; }
    int GetStatus() const { return m_status; }
    void SetStatus(int status) { m_status = status; }
    // "Delivered", "Quarantined", "Graylisted", "Errors", "Processing", or
    // empty for any other status.
    std::string GetStatusName() const;

    // True on the first call and whenever the local date differs from the
    // last call's; a new day also resets the mail id counter when it is
    // above 1. The cloud workers log in anew on a new day.
    static bool IsNewDay();
    // The same with the date ("%Y-%m-%d") given.
    static bool IsNewDay(std::string_view today);
    // Sets the process-wide mail id counter: the next mail drawing an id
    // gets the one after it. For tests, which cannot make 2^27 mails.
    static void SetEmailIdCounter(int value);

private:
    struct Fingerprint {
        std::string byteSum;
        std::string md5Hex;
        std::string signatureVersion;
        std::string signatureHex;
        DigestBytes digest{};
        SignatureBytes signatureBytes{};
        std::string subject;
    };

    void CompleteLines();
    // Steps of the completion.
    // The header's From fields (the first is the sender), and the first
    // Subject and Content-Type fields' values for ReadSubject; a header
    // without a From field leaves the search to the body.
    void ReadHeaderFields();
    // The subject GetSubject gives, decoded from the fields the completion
    // found in the header as received.
    std::string ReadSubject() const;
    // A mail whose header has no From field: the first From line of the
    // body that holds an address, or one of the two lines after it.
    void FindBodyFrom(size_t position);
    void Anonymizer();
    // The fingerprint of the anonymised lines; false when there are none.
    bool ComputeFingerprint(Fingerprint& fingerprint) const;
    // The fingerprint once computed, or none.
    const Fingerprint* ReadyFingerprint();

    mutable MutexReadWriteInstance m_lock;
    WaitSemaphore m_checkDone;
    int m_status = kStatusProcessing;
    std::string m_reason;
    int m_emailId = 0;
    bool m_checkRequested;
    bool m_uploadRequested;
    bool m_knownSpam = false;
    int m_quarantinedBy = 1;
    bool m_waiterGone = false;
    std::string m_errorText;
    std::string m_longestUrlHost;
    uint32_t m_sourceIp = 0;
    bool m_multipleRecipients = false;
    std::string m_mailFrom;
    std::string m_headerFrom;
    std::vector<std::string> m_otherHeaderFroms;
    std::string m_recipients;
    std::string m_headerText;
    // The raw text ends with the body; its size.
    size_t m_bodySize = 0;
    std::string m_rawSubject;
    std::optional<std::string> m_subjectValue;
    std::optional<std::string> m_contentTypeValue;
    std::once_flag m_subjectOnce;
    std::string m_subject;
    std::string m_language = "Unknown";
    std::string m_rawText;
    std::vector<std::string> m_anonymisedLines;
    std::string m_anonymizerVersion;

    // Serialises the computation only, so the flag operations of a cloud
    // worker never wait for it.
    MutexInstance m_signatureLock;
    // Set, with release order, once m_fingerprint is complete; it never
    // changes afterwards, so readers that see the flag need no lock.
    std::atomic<bool> m_fingerprintReady{false};
    Fingerprint m_fingerprint;
};
