#pragma once
// A digest mail as the MTA received it, taken apart: its headers and its
// two parts decoded from Base64.

#include "tests/support/EntityOfData.h"
#include "tests/support/MailText.h"

#include <ctime>
#include <string>
#include <unistd.h>

namespace testsupport {

struct DigestMail {
    std::string from;
    std::string to;
    std::string date;
    std::string messageId;
    std::string subject;
    std::string contentType;
    std::string plainType;
    std::string plain;
    std::string htmlType;
    std::string html;
    size_t partCount = 0;
};

// The time of a "Date:" value in the form the gateway writes ("Wed, 04
// Mar 2026 05:06:07 +0000"); -1 when it is not one.
inline std::time_t MailDate(const std::string& value)
{
    std::tm utc{};
    const char* end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return end != nullptr && *end == '\0' ? timegm(&utc) : -1;
}

// The machine's host name, on which the gateway's Message-IDs are made.
inline std::string MachineName()
{
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

inline DigestMail ReadDigest(const std::string& data)
{
    const MailText mail(DataLines(data));
    DigestMail digest;
    digest.from = mail.Field("From");
    digest.to = mail.Field("To");
    digest.date = mail.Field("Date");
    digest.messageId = mail.Field("Message-ID");
    digest.subject = mail.Field("Subject");
    digest.contentType = mail.Field("Content-Type");
    const std::vector<MailText> parts = mail.Parts();
    digest.partCount = parts.size();
    if (digest.partCount == 2) {
        digest.plainType = parts[0].Field("Content-Type");
        digest.htmlType = parts[1].Field("Content-Type");
        digest.plain = parts[0].DecodedBody();
        digest.html = parts[1].DecodedBody();
    }
    return digest;
}

}  // namespace testsupport
