#include "database/TrackTable.h"

#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/StdException.h"
#include "framework/SystemStatus.h"
#include "framework/TraceInstance.h"
#include "mail/Email.h"

#include <atomic>
#include <optional>

namespace {

// The row's time comes from the clock its age is measured by; the
// statement ends with it.
constexpr const char* kInsert =
    "insert into track   (status_id, email_from, email_to, email_subject, email_sourceip, track_description, "
    "created_date)   values (?, ?, ?, ?, ?, ?, ";
constexpr const char* kColumns =
    "select track_id, status_id, email_from, email_subject, email_to, track_description, email_sourceip, "
    "datetime(q1.created_date, 'localtime') from track q1";
constexpr const char* kOrder = "   order by q1.track_id desc   limit ";
constexpr int kRowColumns = 8;

constexpr size_t kSenderLength = 25;
constexpr size_t kSubjectLength = 40;
constexpr size_t kRecipientsLength = 25;
constexpr size_t kShortestRecipientFilter = 3;

// The status board shows when tracking rows cannot be written, and when
// they can again.
constexpr int kStatusSlot = 5;
constexpr const char* kFailingStatus = " Tracking rows cannot be written: database full or read-only";
constexpr const char* kRecoveredStatus = " Tracking rows are written again";
std::atomic<bool> g_failing{false};

using Kind = ZarnDatabase::FieldKind;
constexpr const char* kNullNumber = MailRowText::kNullNumber;
constexpr const char* kNullText = MailRowText::kNullText;

}  // namespace

TrackTable::TrackTable(std::string rowTemplate) : m_rowTemplate(std::move(rowTemplate)) {}

void TrackTable::Add(const Pointer<Email>& mail)
{
    TraceInstance trace("TrackTable::Add");
    if (!mail) {
        return;
    }
    Email& email = *mail;
    const int status = email.GetStatus();
    if (status == Email::kStatusProcessing) {
        fwk::Logger::Log(fwk::kLogWarning, "TrackTable::Add - Not possible Email ID(%d) still in processing state.",
                         email.GetEmailId());
        return;
    }
    const std::string sender = MailRowText::Field(MailRowText::Sender(email));
    const std::string description = email.GetReason();
    const std::string recipients = MailRowText::Field(email.GetTo());
    const std::string sourceIp = MailRowText::SourceIp(email);
    std::string subject = MailRowText::Subject(email);
    if (subject.empty()) {
        subject = email.GetRawSubject();
    }
    subject = MailRowText::Field(std::move(subject));
    try {
        CommitWrite([&](SqlLite& db) {
            db.Prepare(kInsert + ClockTime() + "); ");
            db.BindInt(1, status);
            db.BindText(2, sender);
            db.BindText(3, recipients);
            db.BindText(4, subject);
            db.BindText(5, sourceIp);
            db.BindText(6, description);
            db.Step();
            db.Finalize();
        });
    } catch (const SQLiteException& e) {
        // The mail itself went its way; only its record is missing.
        fwk::Logger::Log(fwk::kLogError, "TrackTable::Add - failed - Email ID(%d) - %s", email.GetEmailId(), e.what());
        if (!g_failing.exchange(true)) {
            SetSystemStatus(kStatusSlot, kFailingStatus);
        }
        return;
    }
    if (g_failing.exchange(false)) {
        SetSystemStatus(kStatusSlot, kRecoveredStatus);
    }
    fwk::Logger::Log(fwk::kLogTracking, "%s: email(%d),from=%s,to=%s, %s", email.GetStatusName().c_str(),
                     email.GetEmailId(), sender.c_str(), recipients.c_str(), description.c_str());
}

std::string TrackTable::Search(const std::string& from, const std::string& to, int lines, int offset)
{
    TraceInstance trace("TrackTable::Search");
    m_result.clear();
    if (offset < 0) {
        fwk::Logger::Log(fwk::kLogError, "TrackTable::Search - failed - the offset is below 0");
        return " ";
    }
    const int count = MailRowText::PageSize(lines);
    std::string sql = std::string(kColumns) + "   where " + MailRowText::Contains("email_from", from);
    if (to.size() >= kShortestRecipientFilter) {
        sql += "   and " + MailRowText::ContainsRecipient("email_to", to);
    }
    sql += kOrder + std::to_string(offset) + "," + std::to_string(count);
    return Listing(sql, "Search");
}

std::string TrackTable::Current(int lines)
{
    TraceInstance trace("TrackTable::Current");
    m_result.clear();
    return Listing(kColumns + (kOrder + std::to_string(MailRowText::PageSize(lines))), "Current");
}

std::string TrackTable::Listing(const std::string& sql, const char* method)
{
    return ExecuteOrLog(sql, std::string("TrackTable::") + method) ? m_result : " ";
}

int TrackTable::RemoveByDate(const std::string& date, int limit)
{
    TraceInstance trace("TrackTable::RemoveByDate");
    m_result.clear();
    return RemoveRows(MailRowText::DeleteBefore("track", "track_id", date, limit), "TrackTable::RemoveByDate");
}

std::string TrackTable::StatusText(const std::string& statusId)
{
    if (statusId == "0") {
        return "Delivered";
    }
    if (statusId == "1") {
        return "Quarantined";
    }
    if (statusId == "2") {
        return "GreyListed";
    }
    return "Error";
}

int TrackTable::doCallBack(int argc, char** values, char** /*names*/)
{
    if (argc != kRowColumns) {
        return 0;
    }
    try {
        RenderRow(values);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "TrackTable::doCallBack - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "TrackTable::doCallBack - exception - %s", e.what());
    }
    return 0;
}

void TrackTable::RenderRow(char** values)
{
    const std::string status = MailRowText::Column(values[1], kNullNumber);
    const std::string from = MailRowText::Column(values[2], kNullText);
    const std::string subject = MailRowText::Column(values[3], kNullText);
    const std::string to = MailRowText::Column(values[4], kNullText);
    const std::string description = MailRowText::Column(values[5], kNullText);
    const std::string created = MailRowText::Column(values[7], kNullText);
    const std::string highlight = NextRowHighlight("Gray", "");
    m_result += FillRow(m_rowTemplate, {
                                           {"EmailFromFull", from, Kind::kText},
                                           {"EmailFrom", MailRowText::Prefix(from, kSenderLength), Kind::kText},
                                           {"EmailSubjectFull", subject, Kind::kEntityText},
                                           {"EmailSubject", MailRowText::Prefix(subject, kSubjectLength),
                                            Kind::kEntityText},
                                           {"EmailToFull", MailRowText::TrimList(to), Kind::kText},
                                           {"EmailTo",
                                            MailRowText::TrimList(MailRowText::Prefix(to, kRecipientsLength)),
                                            Kind::kText},
                                           {"Status", StatusText(status), Kind::kText},
                                           {"TrackDescription", description, Kind::kText},
                                           {"EmailCreated", created, Kind::kText},
                                           {"RowHighlight", highlight, Kind::kMarkup},
                                       });
}
