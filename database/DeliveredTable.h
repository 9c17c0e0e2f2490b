#pragma once
// Copies of delivered mails that carry a report-spam link (table
// `delivered`). The pipeline stores the mail and puts the new row id into
// the link; the report-spam page reads the mail back by that id and marks
// it reported; housekeeping purges old rows.
//
// Thread safety: objects are made for one operation and used by one thread;
// any number may run at once on the shared connection.

#include "database/ZarnDatabase.h"
#include "framework/Pointer.h"

#include <string>

class Email;

class DeliveredTable : public ZarnDatabase {
public:
    DeliveredTable() = default;

    // Nothing to load.
    void Create() {}

    // Stores the mail with the id of its corpus row (decimal text; "0" or
    // anything else but a number for none); answers the new row id as
    // decimal text, or "" when the insert failed. A mail without a
    // fingerprint is stored with the MD5 "none" and an empty signature.
    [[nodiscard]] std::string Add(const Pointer<Email>& mail, const std::string& bayesianId = "0");
    // The tagged record of the row (email_md5, email_signature, email_from,
    // email_to, email_body, email_subject, email_sourceip, reported_spam,
    // email_created, bayesian_id), or "" when no row has the id or the
    // query failed.
    [[nodiscard]] std::string Report(int id);
    // Marks the row reported; an id that is no row's changes nothing.
    void Reported(int id);
    // Deletes rows created before date (compared as text), at most limit of
    // them when limit is above 0, in a transaction of its own on the mail
    // writer. Answers how many; a failure is logged and answers 0.
    int RemoveByDate(const std::string& date, int limit);

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    std::string m_result;
};
