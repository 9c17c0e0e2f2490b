#pragma once
// The data phase of one mail: its lines, read up to the end of data, go to
// the context (the mail the filters judge, whose text is the body the MTA is
// given) and to the transaction's header lines as they go to the MTA; then
// the pipeline's verdict, and for a mail to deliver the verdict fields in
// its header and the report-spam part. The caller reads the lines (the
// session's SMTPDataReader, off the client's socket), each already without
// the leading dot of a dot-stuffed line, so the filters and the stored mail
// see the mail as the MTA will store it. The mail's raw subject is the value
// of its first Subject field with its continuation lines, as a reader
// unfolds it, up to the header's end or a line that is no field.
//
// Every line passes the mail's checks: a QUIT as the mail's first line (a
// client that never meant to send a mail) and a run of empty lines longer
// than the setting end the session with SMTPChannelQuitException.
//
// A plain object on one session thread, for one mail.

#include "engine/IContext.h"
#include "engine/SMTPTransaction.h"
#include "engine/Verdict.h"
#include "engine/VerdictHeaders.h"
#include "framework/SettingsTable.h"
#include "mail/Email.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class SMTPDataPhase {
public:
    struct Settings {
        // Consecutive empty lines that end the session.
        int maxEmptyLines = setting::kMaxNoBodyMessage.DefaultInt();
        // The report-spam link: the web server's host and port, the form of
        // its id and the action it asks for.
        std::string webHostname{setting::kWebHostname.value};
        std::string webPort{setting::kWebPort.value};
        bool deliveredIdBase64 = setting::kDeliveredIdBase64.DefaultFlag();
        bool reportSpamAction = setting::kReportSpamAction.DefaultInt() != 0;
        // Each line of the mail logged raw.
        bool logRaw = false;
        // The most bytes the mail's data may hold, line ends included.
        size_t sizeLimit = Email::kMaxBodySize;
    };
    // The mail's next line; false at the end of data.
    using ReadLine = std::function<bool(std::string& line)>;

    SMTPDataPhase(fwk::IContext& context, SMTPTransaction& mail, const Settings& settings);

    // Takes the mail in: its header lines up to the empty line, then its
    // body. A mail past the size limit is read to its end and dropped, and
    // marked oversized.
    void Read(const ReadLine& read);
    // Runs the pipeline; a mail to deliver gets the verdict fields and the
    // report-spam part. Never PASS THROUGH.
    [[nodiscard]] Verdict Judge();
    // The verdict fields in the header: those the sender planted under
    // their name go, the new ones stand where the header section ends, so
    // that a mail sent without the empty line after its header does not get
    // them in its body.
    static void InsertVerdictFields(std::vector<std::string>& headerLines, const MilterHeader& header,
                                    const VerdictFacts& facts);

private:
    // The header lines up to the empty line; false when the end of data
    // ended them.
    bool ReadHeader(const ReadLine& read);
    void ReadBody(const ReadLine& read);
    // The next line, checked; false at the end of data.
    bool ReadChecked(const ReadLine& read, std::string& line);
    // Counts the line against the size limit; past it, reads the rest of
    // the data up to its end and drops it. False then.
    bool FitsMailSize(const ReadLine& read, const std::string& line);
    // Throws SMTPChannelQuitException for a QUIT for a mail and for too
    // many empty lines.
    void CheckMailLine(std::string_view raw);
    // Adds the report-spam part when the verdict stored the mail for it;
    // never throws.
    void ReportSpam(const Verdict& verdict);
    // The first Subject field, its continuation lines included, becomes the
    // mail's raw subject once the field ends (EndSubject).
    void FollowSubject(std::string_view line);
    void EndSubject();

    fwk::IContext& m_context;
    SMTPTransaction& m_mail;
    const Settings& m_settings;
    // No line of the mail was checked yet.
    bool m_firstLine = true;
    // Where the reading of the first Subject field stands, and its value
    // unfolded so far.
    enum class SubjectField { kAwaited, kOpen, kRead };
    SubjectField m_subjectField = SubjectField::kAwaited;
    std::string m_subject;
};
