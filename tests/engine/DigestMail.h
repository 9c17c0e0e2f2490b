#pragma once
// A digest mail as the MTA received it, taken apart: its headers and its
// two parts decoded from Base64.

#include "framework/Base64.h"
#include "mail/MimeEntity.h"
#include "tests/support/EntityOfData.h"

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

inline std::string DecodePart(const MimeEntity& part)
{
    std::string text;
    for (const std::string& line : part.GetBodyLines()) {
        text += line;
    }
    return Base64::Decode(text);
}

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
    MimeEntity mail = EntityOfData(data);
    DigestMail digest;
    digest.from = mail.GetHeader("From");
    digest.to = mail.GetHeader("To");
    digest.date = mail.GetHeader("Date");
    digest.messageId = mail.GetHeader("Message-ID");
    digest.subject = mail.GetHeader("Subject");
    digest.contentType = mail.GetHeader("Content-Type");
    digest.partCount = mail.GetParts().size();
    if (digest.partCount == 2) {
        MimeEntity plain = mail.GetPart(0);
        MimeEntity html = mail.GetPart(1);
        digest.plainType = plain.GetHeader("Content-Type");
        digest.htmlType = html.GetHeader("Content-Type");
        digest.plain = DecodePart(plain);
        digest.html = DecodePart(html);
    }
    return digest;
}

}  // namespace testsupport
