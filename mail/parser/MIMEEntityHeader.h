#pragma once
// The header of one MIME entity. Once its content fields are applied, the
// field list holds only the fields that do not begin with "content-", and
// the content fields live in the five members. A plain value owned by one
// parser on one thread.

#include "mail/parser/ContentField.h"
#include "mail/parser/Header.h"
#include "mail/parser/TransferEncoding.h"

#include <string>
#include <string_view>

namespace MailParser {

// The type of a part that names none.
inline constexpr std::string_view kDefaultContentType = "text/plain";

class MIMEEntityHeader : public Header {
public:
    // An empty header for a new part; ApplyContentFields sets the members
    // before anything reads them.
    MIMEEntityHeader() = default;
    // Copies the fields, then applies the content fields with "text/plain".
    explicit MIMEEntityHeader(const Header& header);
    // The same, the fields moved.
    explicit MIMEEntityHeader(Header&& header);
    MIMEEntityHeader(const MIMEEntityHeader&) = default;
    MIMEEntityHeader& operator=(const MIMEEntityHeader&) = default;
    ~MIMEEntityHeader() override = default;

    std::string ToString() const override;
    // Keeps the last of each content field, parses them into the members
    // and removes them from the field list.
    virtual void ApplyContentFields(std::string_view defaultContentType);
    virtual void ParseContentFields(std::string_view defaultContentType);
    virtual void RemoveContentFields();

    ContentTypeField contentType;
    ContentDispositionField contentDisposition;
    std::string contentId;
    std::string contentDescription;
    TransferEncoding transferEncoding = TransferEncoding::EightBit;
};

}  // namespace MailParser
