#include "database/QuarantinedTable.h"

#include "database/HeldMailRow.h"
#include "database/MailRowText.h"
#include "database/QuarantineCache.h"
#include "database/QuarantineRecipients.h"
#include "database/SQLiteException.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"
#include "framework/TraceInstance.h"
#include "framework/Trim.h"
#include "framework/WholeNumber.h"
#include "mail/Email.h"

#include <optional>
#include <vector>

namespace {

// The row's time comes from the clock its age is measured by; the
// statement ends with it.
constexpr const char* kInsert =
    "insert into quarantined   (email_from, email_to, email_subject, email_body, email_sourceip, "
    "quarantined_by_id, email_body_view, email_body_unstuffed, created_date)   values (?, ?, ?, ?, ?, ?, ?, 1, ";
constexpr const char* kListColumns =
    "select quarantined_id, email_from, qb1.description, email_subject, email_body, email_to, email_sourceip, "
    "rescued, datetime(q1.created_date, 'localtime'), email_body_view from quarantined q1   inner join "
    "quarantined_by qb1 on q1.quarantined_by_id = qb1.quarantined_by_id";
// A user's rows come from the recipient index: the digest reads that
// user's rows only, however large the quarantine is.
constexpr const char* kDigestColumns =
    "select q1.quarantined_id, email_from, qb1.description, email_subject, email_body, email_sourceip, rescued, "
    "datetime(q1.created_date, 'localtime'), email_body_view from quarantined_recipient r1   inner join "
    "quarantined q1 on q1.quarantined_id = r1.quarantined_id   inner join quarantined_by qb1 "
    "on q1.quarantined_by_id = qb1.quarantined_by_id";
constexpr const char* kOrder = "   order by q1.quarantined_id desc   limit ";
constexpr const char* kRescueColumns =
    "email_from, email_to, email_body, email_subject, quarantined_by_id, rescued, "
    "datetime(created_date, 'localtime')";
constexpr int kDigestRows = 50;

constexpr int kCountColumns = 1;
constexpr int kRecordColumns = 7;
constexpr int kDigestRowColumns = 9;
constexpr int kListRowColumns = 10;

constexpr const char* kRblReason = "RBL";

using Kind = ZarnDatabase::FieldKind;
constexpr const char* kNullNumber = MailRowText::kNullNumber;
constexpr const char* kNullText = MailRowText::kNullText;

std::string ShownReason(const std::string& description, const std::string& sourceIp)
{
    return description == kRblReason ? description + " (" + sourceIp + ")" : description;
}

// The reason ids as an SQL list: each a decimal integer, anything else
// dropped.
std::string ReasonList(const std::string& reasons)
{
    std::string list;
    size_t start = 0;
    while (start <= reasons.size()) {
        size_t end = reasons.find(',', start);
        if (end == std::string::npos) {
            end = reasons.size();
        }
        const std::optional<int> id = WholeNumber::ReadInt(Trim(reasons.substr(start, end - start)).ToString());
        if (id) {
            if (!list.empty()) {
                list += ',';
            }
            list += std::to_string(*id);
        }
        start = end + 1;
    }
    return list;
}

}  // namespace

QuarantinedTable::QuarantinedTable(std::string rowTemplate)
    : HeldMailTable({"QuarantinedTable", "quarantined", "quarantined_id", kRescueColumns, kListColumns, kOrder},
                    std::move(rowTemplate))
{
}

bool QuarantinedTable::Add(const Pointer<Email>& mail)
{
    TraceInstance trace("QuarantinedTable::Add");
    if (!mail || FindInCache(mail)) {
        return true;
    }
    Email& email = *mail;
    const std::string sender = MailRowText::Field(MailRowText::Sender(email));
    const std::string recipients = MailRowText::Field(email.GetTo());
    const std::string subject = MailRowText::Field(MailRowText::Subject(email));
    const std::string body = MailRowText::OrNone(email.GetRaw());
    const std::string sourceIp = MailRowText::SourceIp(email);
    const std::string bodyView = MailRowText::BodyView(email);
    const int reason = email.GetQuarantinedBy();
    try {
        CommitWrite([&](SqlLite& db) {
            db.Prepare(kInsert + ClockTime() + "); ");
            db.BindText(1, sender);
            db.BindText(2, recipients);
            db.BindText(3, subject);
            db.BindBlob(4, body);
            db.BindText(5, sourceIp);
            db.BindInt(6, reason);
            db.BindBlob(7, bodyView);
            const int64_t id = db.StepInsert();
            db.Finalize();
            QuarantineRecipients::Add(db, id, recipients);
        });
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "QuarantinedTable::Add - failed - %s", e.what());
        return false;
    }
    fwk::Logger::Log(fwk::kLogDebug, "QuarantinedTable Email ID(%d) added to database...", email.GetEmailId());
    AddToCache(mail);
    return true;
}

std::string QuarantinedTable::DigestSearch(const std::string& since, const std::string& recipient,
                                           const std::string& reasons)
{
    TraceInstance trace("QuarantinedTable::DigestSearch");
    m_offset = std::to_string(0);
    m_result.clear();
    const std::string reasonList = ReasonList(reasons);
    if (reasonList.empty()) {
        return m_result;
    }
    std::string sql = kDigestColumns;
    sql += "   where r1.recipient = " + Quote(recipient);
    sql += "   and r1.created_date >= datetime(" + Quote(since) + ")";
    sql += " and q1.quarantined_by_id in(" + reasonList + ")";
    sql += kOrder + std::to_string(kDigestRows);
    return Listing(sql, "DigestSearch");
}

bool QuarantinedTable::FindInCache(const Pointer<Email>& mail)
{
    QuarantineCache& cache = QuarantineCache::Instance();
    if (!cache.IsEnabled() || !mail || !mail->HasFingerprint()) {
        return false;
    }
    return cache.Contains(mail->GetDigestBytes(), mail->GetSignatureBytes());
}

void QuarantinedTable::AddToCache(const Pointer<Email>& mail)
{
    QuarantineCache& cache = QuarantineCache::Instance();
    if (!cache.IsEnabled() || !mail || !mail->HasFingerprint()) {
        return;
    }
    cache.Add(mail->GetDigestBytes(), mail->GetSignatureBytes());
    fwk::Logger::Log(fwk::kLogDebug, "QuarantinedTable Email ID(%d) added to cache...", mail->GetEmailId());
    cache.Maintain(m_cacheLimit);
}

void QuarantinedTable::ClearCache()
{
    QuarantineCache::Instance().Clear();
}

void QuarantinedTable::InitialiseCacheSwitch()
{
    QuarantineCache::Instance().SetEnabled(Config::Flag(setting::kUseQuarantineCache));
}

bool QuarantinedTable::IsCacheEnabled()
{
    return QuarantineCache::Instance().IsEnabled();
}

void QuarantinedTable::UpgradeVersion2()
{
    TraceInstance trace("QuarantinedTable::UpgradeVersion2");
    m_result.clear();
    try {
        Execute("select count(*) from pragma_table_info('quarantined') where name = 'email_sourceip';");
        if (m_result == "0") {
            Execute("alter table quarantined add column email_sourceip default '0.0.0.0'; ");
        }
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "QuarantinedTable::UpgradeVersion2 - failed - %s", e.what());
    }
    m_result.clear();
}

int QuarantinedTable::doCallBack(int argc, char** values, char** /*names*/)
{
    try {
        switch (argc) {
        case kCountColumns: m_result = MailRowText::Column(values[0], kNullNumber); break;
        case kRecordColumns: BuildRecord(values); break;
        case kDigestRowColumns: RenderDigestRow(values); break;
        case kListRowColumns: RenderListRow(values); break;
        default: break;
        }
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "QuarantinedTable::doCallBack - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "QuarantinedTable::doCallBack - exception - %s", e.what());
    }
    return 0;
}

void QuarantinedTable::BuildRecord(char** values)
{
    m_result = TaggedElement("email_from", MailRowText::Column(values[0], kNullText));
    m_result += TaggedElement("email_to", MailRowText::Column(values[1], kNullText));
    m_result +=
        TaggedElement("email_body", MailRowText::LinesAsRead(MailRowText::Column(values[2], kNullText), m_linesAsSent));
    m_result += TaggedElement("email_subject", MailRowText::Column(values[3], kNullText));
    m_result += TaggedElement("email_quarantined_by_id", MailRowText::Column(values[4], ""));
    m_result += TaggedElement("email_rescued", MailRowText::Column(values[5], ""));
    m_result += TaggedElement("email_created", MailRowText::Column(values[6], kNullText));
}

void QuarantinedTable::RenderListRow(char** values)
{
    const std::string id = MailRowText::Column(values[0], kNullNumber);
    const std::string from = MailRowText::Column(values[1], kNullText);
    const std::string description = MailRowText::Column(values[2], kNullText);
    const std::string rawMail = MailRowText::Column(values[4], kNullText);
    const std::string to = MailRowText::Column(values[5], kNullText);
    const std::string sourceIp = MailRowText::Column(values[6], kNullText);
    const std::string rescued = MailRowText::Column(values[7], kNullNumber);
    const std::string created = MailRowText::Column(values[8], kNullText);

    const HeldMailRow row(id, rawMail);
    const std::string highlight = rescued == HeldMailRow::kRescued
                                      ? NextRowHighlight("RescuedTextBackground", "RescuedText")
                                      : NextRowHighlight("Gray", "");
    std::vector<RowField> fields = row.ListFields(from, to, created, m_offset, m_viewLength);
    fields.push_back({"QuarantinedBy", ShownReason(description, sourceIp), Kind::kText});
    fields.push_back({"RowHighlight", highlight, Kind::kMarkup});
    m_result += FillRow(m_rowTemplate, fields);
}

void QuarantinedTable::RenderDigestRow(char** values)
{
    const std::string rescued = MailRowText::Column(values[6], kNullNumber);
    if (rescued == HeldMailRow::kRescued) {
        return;
    }
    const std::string id = MailRowText::Column(values[0], kNullNumber);
    const std::string from = MailRowText::Column(values[1], kNullText);
    const std::string description = MailRowText::Column(values[2], kNullText);
    const std::string rawMail = MailRowText::Column(values[4], kNullText);
    const std::string sourceIp = MailRowText::Column(values[5], kNullText);
    const std::string created = MailRowText::Column(values[7], kNullText);

    const HeldMailRow row(id, rawMail);
    ++m_rowCount;
    m_result += FillRow(m_rowTemplate, row.DigestFields(from, created, ShownReason(description, sourceIp), m_offset,
                                                        m_viewLength, NextDigestHighlight()));
}
