#pragma once
// Mails for the mail store tests, built the way the SMTP session completes
// them; a way to date a stored row back instead of waiting for it; and row
// templates whose rendered rows split back into their fields.

#include "database/ZarnDatabase.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct MailParts {
    std::string mailFrom = "<sender@example.com>";
    std::string recipients = "<user@example.org>";
    std::string subject = "Hello";
    std::string headerFrom = "Sender <sender@example.com>";
    std::string body = "Just a short note.\r\n";
    uint32_t sourceIp = 0x0A02000C;  // 12.0.2.10 in network byte order
};

inline Pointer<Email> MakeMail(const MailParts& parts = {})
{
    auto mail = MakePointer<Email>(true, false, true);
    mail->SetSourceIp(parts.sourceIp);
    std::string header = "To: " + parts.recipients + "\r\n";
    if (!parts.subject.empty()) {
        header += "Subject: " + parts.subject + "\r\n";
    }
    header += "Message-ID: <1@example.com>\r\n";
    // Last, so a From line without an address finds none in the lines
    // after it.
    if (!parts.headerFrom.empty()) {
        header += "From: " + parts.headerFrom + "\r\n";
    }
    header += "\r\n";
    mail->Create(parts.mailFrom, parts.recipients, parts.subject, header, parts.body);
    return mail;
}

// Sets created_date of the row to the process's clock moved by the
// modifier ("-3 minutes", "-6 hours").
inline void AgeRow(const std::string& table, const std::string& idColumn, int id, const std::string& modifier)
{
    ZarnDatabase database;
    database.Execute("update " + table + " set created_date = " + SqlLite::ClockTime("datetime", SqlLite::Quote(modifier)) +
                     " where " + idColumn + " = " + std::to_string(id) + ";");
}

}  // namespace testsupport

namespace testsupport {

// A row template of the keys, "|" between them, one row per line.
inline std::string RowTemplate(const std::vector<std::string>& keys)
{
    std::string text;
    for (const std::string& key : keys) {
        text += (text.empty() ? "[$" : "|[$") + key + "]";
    }
    return text + "\n";
}

// The rows a RowTemplate rendered, each split at "|".
inline std::vector<std::vector<std::string>> SplitRows(const std::string& rendered)
{
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (start < rendered.size()) {
        size_t end = rendered.find('\n', start);
        if (end == std::string::npos) {
            end = rendered.size();
        }
        std::vector<std::string> fields;
        const std::string line = rendered.substr(start, end - start);
        size_t field = 0;
        while (true) {
            const size_t bar = line.find('|', field);
            fields.push_back(line.substr(field, bar == std::string::npos ? std::string::npos : bar - field));
            if (bar == std::string::npos) {
                break;
            }
            field = bar + 1;
        }
        rows.push_back(fields);
        start = end + 1;
    }
    return rows;
}

}  // namespace testsupport
