/*
 * Keeps refused mails in `gray_listing` and answers whether a mail has come back inside its
 * window. Add and Search both take the key from Key, so a retry finds the row its first attempt
 * left. Changes go through CommitWrite; the rows of the other queries arrive in doCallBack, which
 * picks a handler by the number of columns and leaves the outcome in m_result. A select list and
 * its column count constant therefore have to change together.
 */
#include "database/GrayListingTable.h"

#include "database/GrayListingSettings.h"
#include "database/HeldMailRow.h"
#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/MD5.h"
#include "framework/StdException.h"
#include "framework/StringUtils.h"
#include "framework/TraceInstance.h"
#include "framework/WholeNumber.h"
#include "mail/Email.h"

#include <optional>
#include <vector>

namespace {

// The row's time comes from the clock the windows are measured by.
constexpr const char* kInsert =
    "insert into gray_listing   (email_md5, email_from, email_to, email_subject, email_body, email_sourceip, "
    "email_body_view, email_body_unstuffed, created_date)   values (?, ?, ?, ?, ?, ?, ?, 1, ";
// Nine columns, the count that leads to RenderListRow. The digest list below leaves out email_to,
// so it has eight and leads to RenderDigestRow.
constexpr const char* kListColumns =
    "select gray_id, email_from, email_subject, email_body, email_to, email_sourceip, rescued, "
    "datetime(q1.created_date, 'localtime'), email_body_view from gray_listing q1";
constexpr const char* kDigestColumns =
    "select gray_id, email_from, email_subject, email_body, email_sourceip, rescued, "
    "datetime(q1.created_date, 'localtime'), email_body_view from gray_listing q1";
constexpr const char* kOrder = "   order by q1.gray_id desc   limit ";
// BuildRecord reads these seven by position, so a new order here needs the same order there.
constexpr const char* kRescueColumns =
    "email_from, email_to, email_body, email_subject, email_sourceip, datetime(created_date, 'localtime'), rescued";
constexpr int kDigestRows = 50;

// The column count is all doCallBack has to tell the queries apart; two queries with the same
// count would end in the same handler.
constexpr int kValueColumns = 1;
constexpr int kRecordColumns = 7;
constexpr int kDigestRowColumns = 8;
constexpr int kListRowColumns = 9;

constexpr const char* kDigestReason = "GreyListing";

using Kind = ZarnDatabase::FieldKind;
constexpr const char* kNullNumber = MailRowText::kNullNumber;
constexpr const char* kNullText = MailRowText::kNullText;

// SQL for the far edge of the window. With hours = 36 the modifier is '-36 hour', and a row
// created at or before that moment has expired.
std::string WindowEnd(int hours)
{
    return SqlLite::ClockTime("datetime", "'-" + std::to_string(hours) + " hour'");
}

// SQL for the near edge of the window. With minutes = 5 the modifier is '-5 minutes', and a row
// has to be older than that moment before a retry counts.
std::string WindowStart(int minutes)
{
    return SqlLite::ClockTime("datetime", "'-" + std::to_string(minutes) + " minutes'");
}

}  // namespace

GrayListingTable::GrayListingTable(std::string rowTemplate)
    : HeldMailTable({"GrayListingTable", "gray_listing", "gray_id", kRescueColumns, kListColumns, kOrder},
                    std::move(rowTemplate))
{
}

std::string GrayListingTable::Key(Email& mail)
{
    // A mail whose fingerprint could not be computed has no MD5 of its own;
    // its retry is still recognised by the triplet.
    if (!GrayListingSettings::Get().tripletKey && mail.HasFingerprint()) {
        return mail.GetDigestHex();
    }
    // The sender in the lower case the key has always had: a retry that
    // spells it otherwise is the same mail.
    return MD5Hex(ToLower(mail.GetMailFrom()) + mail.GetTo() + mail.GetSubject());
}

// Tries the insert first and lets the unique key refuse a duplicate, so no lookup is needed for a
// new mail. With a window end of 36 hours, a row 40 hours old is deleted and replaced (kStored),
// while one 10 hours old stays and the result is kAlreadyStored.
GrayListingTable::AddResult GrayListingTable::Add(const Pointer<Email>& mail)
{
    TraceInstance trace("GrayListingTable::Add");
    if (!mail) {
        return AddResult::kFailed;
    }
    Email& email = *mail;
    const std::string key = Key(email);
    // The mail is read before the write begins, so an exception from it reaches the caller with
    // nothing started in the database.
    const Row row = MakeRow(key, email);
    AddResult result = AddResult::kFailed;
    std::string error;
    try {
        CommitWrite([&](SqlLite& db) {
            result = AddResult::kFailed;
            if (Insert(db, row, error)) {
                result = AddResult::kStored;
                return;
            }
            // The key is taken. A row whose window has closed gives way, so
            // the sender's next retry can pass instead of being refused
            // until housekeeping removes the old row.
            db.Execute("delete from gray_listing where email_md5 = " + Quote(key) +
                       " and created_date <= " + WindowEnd(GrayListingSettings::Get().windowMaxHours) + ";");
            // Fails again when the delete matched nothing because the row is still inside its
            // window, or when the key was not the reason for the first failure.
            if (Insert(db, row, error)) {
                result = AddResult::kStored;
                return;
            }
            // Tells the two causes apart: a row with the key means a duplicate, and without one
            // the result stays kFailed.
            if (HasKey(db, key)) {
                result = AddResult::kAlreadyStored;
            }
        });
    } catch (const SQLiteException& e) {
        error = e.what();
        // The commit can fail after the lambda has already set kStored, so the result is taken
        // back here.
        result = AddResult::kFailed;
    }
    switch (result) {
    case AddResult::kStored:
        fwk::Logger::Log(fwk::kLogDebug, "GrayListingTable Email ID(%d) added to database...", email.GetEmailId());
        break;
    case AddResult::kAlreadyStored:
        fwk::Logger::Log(fwk::kLogDebug,
                         "GrayListingTable::Add - failed already have it (not within grey listing window)- %s",
                         error.c_str());
        break;
    case AddResult::kFailed:
        fwk::Logger::Log(fwk::kLogError, "GrayListingTable::Add - failed - %s", error.c_str());
        break;
    }
    return result;
}

// Fills Row by position. All seven members are strings, so a swapped pair would still compile and
// put values into the wrong columns.
GrayListingTable::Row GrayListingTable::MakeRow(const std::string& key, Email& mail)
{
    return Row{MailRowText::OrNone(key),
               MailRowText::Field(MailRowText::Sender(mail)),
               MailRowText::Field(mail.GetTo()),
               MailRowText::Field(MailRowText::Subject(mail)),
               MailRowText::OrNone(mail.GetRaw()),
               MailRowText::SourceIp(mail),
               MailRowText::BodyView(mail)};
}

// Parameters 1 to 7 follow the first seven columns of kInsert; email_body_unstuffed is the literal
// 1 and created_date is SQL text from ClockTime. A failure that leaves the transaction open is
// reported as false, so the caller may run further statements.
bool GrayListingTable::Insert(SqlLite& db, const Row& row, std::string& error)
{
    try {
        db.Prepare(kInsert + ClockTime() + "); ");
        db.BindText(1, row.key);
        db.BindText(2, row.sender);
        db.BindText(3, row.recipients);
        db.BindText(4, row.subject);
        // Bound as a blob, so the raw bytes of the mail are stored unchanged whatever their
        // encoding.
        db.BindBlob(5, row.body);
        db.BindText(6, row.sourceIp);
        db.BindBlob(7, row.bodyView);
        db.Step();
        db.Finalize();
        return true;
    } catch (const SQLiteException& e) {
        // A failure that ended the transaction fails the whole write.
        if (!db.InTransaction()) {
            throw;
        }
        error = e.what();
    }
    // The transaction is still open at this point, which lets Add go on with its delete and second
    // insert.
    return false;
}

bool GrayListingTable::HasKey(SqlLite& db, const std::string& key)
{
    SqlRows rows;
    try {
        db.RunQuery(rows, "select count(*) from gray_listing where email_md5 = " + Quote(key) + ";");
    } catch (const SQLiteException&) {
        if (!db.InTransaction()) {
            throw;
        }
        // Taken as no such key, so Add reports kFailed instead of claiming that the mail is
        // already held.
        return false;
    }
    // count(*) gives a row even when nothing matches, so the value decides and not the presence of
    // a row. It is compared as text: "0" means the key is free.
    return !rows.empty() && !rows.front().empty() && rows.front().front().second != "0";
}

// The query selects one column, so doCallBack puts the id into m_result. With bounds of 5 minutes
// and 36 hours, a row 20 minutes old is found, while one of 3 minutes or 40 hours is not.
int GrayListingTable::Search(const Pointer<Email>& mail)
{
    TraceInstance trace("GrayListingTable::Search");
    // A query without a match leaves m_result untouched, so an id left from an earlier call would
    // look like a hit.
    m_result.clear();
    if (!mail) {
        return 0;
    }
    const std::string key = Key(*mail);
    const GrayListingSettings::Values settings = GrayListingSettings::Get();
    if (!ExecuteOrLog("select gray_id from gray_listing where email_md5 = " + Quote(key) + " and created_date > " +
                          WindowEnd(settings.windowMaxHours) + " and created_date < " +
                          WindowStart(settings.windowMinMinutes),
                      "GrayListingTable::Search")) {
        return kSearchFailed;
    }
    if (m_result.empty()) {
        return 0;
    }
    // Text that cannot be read as a number is a failed search and not 0, which would tell the
    // caller that no row exists.
    return WholeNumber::ReadInt(m_result).value_or(kSearchFailed);
}

// Both ends lie 25 minutes back, so digests join without gap or overlap when each passes the time
// of the previous run. Run at 13:00 with since 12:00, it covers 11:35 up to but not including
// 12:35; the next one, with since 13:00, starts at 12:35.
std::string GrayListingTable::DigestSearch(const std::string& since, const std::string& recipient)
{
    TraceInstance trace("GrayListingTable::DigestSearch");
    m_offset = std::to_string(0);
    m_result.clear();
    std::string sql = kDigestColumns;
    sql += "   where " + MailRowText::ContainsRecipient("email_to", recipient);
    sql += "   and q1.created_date >= datetime(" + Quote(since) + ", '-25 minutes')";
    sql += "  and q1.created_date < " + ClockTime("datetime", "'-25 minutes'");
    // The limit applies before RenderDigestRow drops rescued rows, so fewer than 50 may be shown
    // even when more rows match.
    sql += kOrder + std::to_string(kDigestRows);
    return Listing(sql, "DigestSearch");
}

// A failure is logged and not reported to the caller, and the row then stays. An id that matches
// no row deletes nothing and is no error.
void GrayListingTable::Remove(int id)
{
    TraceInstance trace("GrayListingTable::Remove");
    m_result.clear();
    const std::string sql = "delete from gray_listing where gray_id = " + std::to_string(id) + ";";
    try {
        CommitWrite([&](SqlLite& db) { db.Execute(sql); });
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingTable::Remove - failed - %s", e.what());
    }
}

// Returns 0 even after a failure, since in SQLite's callback convention another value stops the
// query. A row that cannot be rendered is logged and the rows after it still come.
int GrayListingTable::doCallBack(int argc, char** values, char** /*names*/)
{
    try {
        switch (argc) {
        // Assigns instead of appending, so the last row would win; the window search gets at most
        // one because the key is unique.
        case kValueColumns: m_result = MailRowText::Column(values[0], kNullNumber); break;
        case kRecordColumns: BuildRecord(values); break;
        case kDigestRowColumns: RenderDigestRow(values); break;
        case kListRowColumns: RenderListRow(values); break;
        default: break;
        }
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingTable::doCallBack - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "GrayListingTable::doCallBack - exception - %s", e.what());
    }
    return 0;
}

// The first element assigns and the others append, so the record replaces whatever m_result held.
void GrayListingTable::BuildRecord(char** values)
{
    m_result = TaggedElement("email_from", MailRowText::Column(values[0], kNullText));
    m_result += TaggedElement("email_to", MailRowText::Column(values[1], kNullText));
    m_result +=
        TaggedElement("email_body", MailRowText::LinesAsRead(MailRowText::Column(values[2], kNullText), m_linesAsSent));
    m_result += TaggedElement("email_subject", MailRowText::Column(values[3], kNullText));
    m_result += TaggedElement("email_sourceip", MailRowText::Column(values[4], kNullText));
    m_result += TaggedElement("email_created", MailRowText::Column(values[5], kNullText));
    m_result += TaggedElement("email_rescued", MailRowText::Column(values[6], ""));
}

// Appends one list row to m_result. The stored subject in values[2] is passed over, because
// HeldMailRow takes the subject from the raw mail.
void GrayListingTable::RenderListRow(char** values)
{
    const std::string id = MailRowText::Column(values[0], kNullNumber);
    const std::string from = MailRowText::Column(values[1], kNullText);
    const std::string rawMail = MailRowText::Column(values[3], kNullText);
    const std::string to = MailRowText::Column(values[4], kNullText);
    const std::string sourceIp = MailRowText::Column(values[5], kNullText);
    const std::string rescued = MailRowText::Column(values[6], kNullNumber);
    const std::string created = MailRowText::Column(values[7], kNullText);

    const HeldMailRow row(id, rawMail);
    std::string highlight;
    // Rescued is tested before new, so a row that is both is highlighted as rescued.
    if (rescued == HeldMailRow::kRescued) {
        highlight = NextRowHighlight("RescuedTextBackground", "RescuedText");
    } else if (IsNewRow(created)) {
        highlight = NextRowHighlight("GrayTextBackground", "GrayText");
    } else {
        highlight = NextRowHighlight("Gray", "");
    }
    std::vector<RowField> fields = row.ListFields(from, to, created, m_offset, m_viewLength);
    fields.push_back({"EmailSourceIP", sourceIp, Kind::kText});
    fields.push_back({"RowHighlight", highlight, Kind::kMarkup});
    m_result += FillRow(m_rowTemplate, fields);
}

// Without email_to in the select, the columns after the body sit one place lower than in
// RenderListRow: rescued is values[5] and the creation time values[6].
void GrayListingTable::RenderDigestRow(char** values)
{
    const std::string rescued = MailRowText::Column(values[5], kNullNumber);
    // Leaves before m_rowCount grows and NextDigestHighlight is called, so a rescued row affects
    // neither the count nor the highlighting of the rows shown.
    if (rescued == HeldMailRow::kRescued) {
        return;
    }
    const std::string id = MailRowText::Column(values[0], kNullNumber);
    const std::string from = MailRowText::Column(values[1], kNullText);
    const std::string rawMail = MailRowText::Column(values[3], kNullText);
    const std::string created = MailRowText::Column(values[6], kNullText);

    const HeldMailRow row(id, rawMail);
    ++m_rowCount;
    m_result += FillRow(m_rowTemplate,
                        row.DigestFields(from, created, kDigestReason, m_offset, m_viewLength, NextDigestHighlight()));
}
