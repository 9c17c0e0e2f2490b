#pragma once
// The fields of a message or part header in arrival order. Every look-up by
// name ignores the case of A-Z; among fields of the same name the first to
// arrive is found first. A plain value owned by one parser on one thread.

#include "mail/parser/HeaderField.h"

#include <string>
#include <string_view>
#include <vector>

namespace MailParser {

class Header {
public:
    Header() = default;
    Header(const Header&) = default;
    Header& operator=(const Header&) = default;
    Header(Header&&) noexcept = default;
    Header& operator=(Header&&) noexcept = default;
    virtual ~Header() = default;

    // One unfolded header line. False when the line was neither empty, a
    // continuation nor "name: value", and was dropped.
    bool ParseLine(std::string_view line);

    void Add(std::string name, std::string value);
    // The first field of that name, or none. Valid until the header changes.
    HeaderField* Find(std::string_view name);
    const HeaderField* Find(std::string_view name) const;
    // exact: some field has that name; otherwise some name begins with it.
    bool Has(std::string_view name, bool exact) const;
    // Removes every field whose name begins with the prefix; the count removed.
    size_t RemoveByPrefix(std::string_view prefix);
    // Of the fields whose names begin with the prefix, keeps only the last
    // field of each name.
    void RemoveDuplicates(std::string_view prefix);

    virtual std::string ToString() const;

    const std::vector<HeaderField>& GetFields() const { return m_fields; }

private:
    std::vector<HeaderField> m_fields;
};

// A message header that announces MIME: a MIME-Version field or any
// Content- field.
bool IsMimeMessage(const Header& header);

}  // namespace MailParser
