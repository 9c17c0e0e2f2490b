#include "database/DeliveredTable.h"

#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/TraceInstance.h"
#include "framework/Trim.h"
#include "framework/WholeNumber.h"
#include "mail/Email.h"

#include <optional>

namespace {

// The row's time comes from the clock its age is measured by; the
// statement ends with it.
constexpr const char* kInsert =
    "insert into delivered   (email_md5, email_signature, email_from, email_to, email_subject, email_body, "
    "email_sourceip, bayesian_id, created_date)   values (?, ?, ?, ?, ?, ?, ?, ?, ";
constexpr int kRecordColumns = 10;
constexpr const char* kRecordElements[kRecordColumns] = {
    "email_md5",     "email_signature", "email_from",    "email_to",      "email_body",
    "email_subject", "email_sourceip",  "reported_spam", "email_created", "bayesian_id",
};

}  // namespace

std::string DeliveredTable::Add(const Pointer<Email>& mail, const std::string& bayesianId)
{
    TraceInstance trace("DeliveredTable::Add");
    m_result.clear();
    if (!mail) {
        return m_result;
    }
    Email& email = *mail;
    const std::string md5 = MailRowText::OrNone(email.GetDigestHex());
    const std::string signature = email.GetSignature();
    const std::string sender = MailRowText::Field(Trim(email.GetMailFrom(), MailRowText::kAddressTrim).ToString());
    const std::string recipients = MailRowText::Field(email.GetTo());
    const std::string subject = MailRowText::Field(email.GetRawSubject());
    const std::string body = MailRowText::OrNone(email.GetRaw());
    const std::string sourceIp = MailRowText::SourceIp(email);
    const int corpusRow = WholeNumber::ReadCount(bayesianId).value_or(0);
    int64_t id = 0;
    try {
        CommitWrite([&](SqlLite& db) {
            db.Prepare(kInsert + ClockTime() + "); ");
            db.BindText(1, md5);
            db.BindText(2, signature);
            db.BindText(3, sender);
            db.BindText(4, recipients);
            db.BindText(5, subject);
            db.BindBlob(6, body);
            db.BindText(7, sourceIp);
            db.BindInt(8, corpusRow);
            id = db.StepInsert();
            db.Finalize();
        });
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "DeliveredTable::Add - failed - %s", e.what());
        return m_result;
    }
    m_result = std::to_string(id);
    fwk::Logger::Log(fwk::kLogDebug, "DeliveredTable Email ID(%d) delivered_id(%lld) added to database...",
                     email.GetEmailId(), static_cast<long long>(id));
    return m_result;
}

std::string DeliveredTable::Report(int id)
{
    TraceInstance trace("DeliveredTable::Report");
    m_result.clear();
    if (!ExecuteOrLog(
            "select email_md5, email_signature, email_from, email_to, email_body, email_subject, "
            "email_sourceip, reported_spam, datetime(created_date, 'localtime'), bayesian_id from delivered    "
            "where delivered_id = " +
                std::to_string(id) + ";",
            "DeliveredTable::Report")) {
        m_result.clear();
    }
    return m_result;
}

void DeliveredTable::Reported(int id)
{
    TraceInstance trace("DeliveredTable::Reported");
    m_result.clear();
    ExecuteOrLog("update delivered set reported_spam = 1   where delivered_id = " + std::to_string(id) + ";",
                 "DeliveredTable::Reported");
}

int DeliveredTable::RemoveByDate(const std::string& date, int limit)
{
    TraceInstance trace("DeliveredTable::RemoveByDate");
    m_result.clear();
    return RemoveRows(MailRowText::DeleteBefore("delivered", "delivered_id", date, limit),
                      "DeliveredTable::RemoveByDate");
}

int DeliveredTable::doCallBack(int argc, char** values, char** /*names*/)
{
    if (argc != kRecordColumns) {
        return 0;
    }
    m_result.clear();
    for (int i = 0; i < kRecordColumns; ++i) {
        m_result += TaggedElement(kRecordElements[i], MailRowText::Column(values[i], MailRowText::kNullText));
    }
    return 0;
}
