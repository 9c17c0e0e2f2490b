#pragma once
// What a mail with an added part must prove before it is sent, else it goes
// out as it came.
//
// FiltersAgree: the filters' parser (mail/parser, whose rules the
// fingerprint keeps) finds in the received mail the structure the composer
// found: the same multiparts with the same boundaries and number of parts,
// and leaves of the same media type, disposition and number of lines; and
// no entity has two content fields of one name that differ (the filters
// take the last, readers the first). What the filters judged is then what
// readers are shown.
//
// OnlyAdds: the composed mail, read back with the composer's reader, is a
// multipart/mixed whose last part is the added part, and with that part and
// the labels the composer writes (Mime-Version, Content-Type and
// Content-Transfer-Encoding fields where the mail had none, or none with a
// value; a text's charset) taken out it holds every line of the mail as it
// came, in order: the header fields (for a mail wrapped as the first part,
// its MIME fields in that part's header, the others in the mail's) and its
// text byte for byte.
//
// Stateless: safe from any thread.

#include "mail/MimeEntity.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

class ComposedMailCheck {
public:
    // header: the received header lines, each a field or a fold; text: the
    // lines after the empty line that ends it.
    [[nodiscard]] static bool FiltersAgree(const MimeEntity& received, const std::vector<std::string>& header,
                                           std::span<const std::string_view> text);

    // The close delimiter lines the composer writes for the multiparts the
    // end of the data ended (the mail and its last parts), innermost first.
    [[nodiscard]] static std::vector<std::string> MissingCloses(const MimeEntity& received);

    // closes: MissingCloses of the mail as read.
    // composedHeader and composedBody as delivery writes them, an empty
    // line between; addedPart: the added part's lines as written alone
    // (header, empty line, body); wrapped: the mail is the first part of a
    // new multipart/mixed.
    [[nodiscard]] static bool OnlyAdds(const std::vector<std::string>& header, std::span<const std::string_view> text,
                                       const std::vector<std::string>& closes,
                                       const std::vector<std::string>& composedHeader,
                                       const std::vector<std::string>& composedBody,
                                       const std::vector<std::string>& addedPart, bool wrapped);
};
