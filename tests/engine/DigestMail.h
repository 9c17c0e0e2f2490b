#pragma once
// A digest mail as the MTA received it, taken apart: its headers and its
// two parts decoded from Base64.

#include "framework/Base64.h"
#include "mail/MimeEntity.h"

#include <string>

namespace testsupport {

struct DigestMail {
    std::string from;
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

inline DigestMail ReadDigest(const std::string& data)
{
    MimeEntity mail(data);
    DigestMail digest;
    digest.from = mail.GetHeader("From");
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
