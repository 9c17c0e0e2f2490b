/*
 * Turns the raw "content-" fields of a header into parsed members and writes them back as text.
 * Both constructors here run the same three steps: drop all but the last field of each content
 * name, parse what is left, then delete those fields from the list. Text output starts with the
 * remaining fields and rebuilds the content fields from the members, so a content field that has
 * no member does not reappear.
 */
#include "mail/parser/MIMEEntityHeader.h"

namespace MailParser {

namespace {

constexpr std::string_view kContentPrefix = "content-";

}  // namespace

MIMEEntityHeader::MIMEEntityHeader(const Header& header) : Header(header)
{
    ApplyContentFields(kDefaultContentType);
}

MIMEEntityHeader::MIMEEntityHeader(Header&& header) : Header(std::move(header))
{
    ApplyContentFields(kDefaultContentType);
}

// The order matters. Find returns the first field of a name, so duplicates must go before parsing
// for the last one to win, and removal must wait because parsing reads the list.
void MIMEEntityHeader::ApplyContentFields(std::string_view defaultContentType)
{
    RemoveDuplicates(kContentPrefix);
    ParseContentFields(defaultContentType);
    RemoveContentFields();
}

void MIMEEntityHeader::ParseContentFields(std::string_view defaultContentType)
{
    // The raw values go to the parsers: a fold's "\r\n" counts as blanks.
    auto strippedValue = [this](std::string_view name) -> const std::string* {
        HeaderField* field = Find(name);
        if (field == nullptr) {
            return nullptr;
        }
        // Changes the stored field itself. The pointer returned leads into the field list and
        // holds only while no field is added or removed.
        field->StripComments();
        return &field->value;
    };

    const std::string* type = strippedValue("content-type");
    contentType.Parse(type != nullptr ? std::string_view(*type) : defaultContentType);

    const std::string* disposition = strippedValue("content-disposition");
    if (disposition != nullptr) {
        contentDisposition.Parse(*disposition);
    } else {
        contentDisposition.disposition = Disposition::Inline;
    }

    const std::string* encoding = strippedValue("content-transfer-encoding");
    transferEncoding = encoding != nullptr ? ParseTransferEncoding(*encoding) : TransferEncoding::EightBit;

    const std::string* id = strippedValue("content-id");
    contentId = id != nullptr ? *id : std::string();

    const std::string* description = strippedValue("content-description");
    contentDescription = description != nullptr ? *description : std::string();
}

void MIMEEntityHeader::RemoveContentFields()
{
    RemoveByPrefix(kContentPrefix);
}

std::string MIMEEntityHeader::ToString() const
{
    std::string text = Header::ToString();
    text.append("Content-Type: ").append(contentType.ToString()).append("\r\n");
    if (!contentType.IsMultipart()) {
        text.append("Content-Transfer-Encoding: ").append(TransferEncodingName(transferEncoding)).append("\r\n");
        text.append("Content-Disposition: ").append(contentDisposition.ToString()).append("\r\n");
    }
    if (!contentId.empty()) {
        text.append("Content-ID: ").append(contentId).append("\r\n");
    }
    if (!contentDescription.empty()) {
        text.append("Content-Description: ").append(contentDescription).append("\r\n");
    }
    return text;
}

}  // namespace MailParser
