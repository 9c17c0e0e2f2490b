#pragma once
// The address of a MAIL or RCPT command, read by the grammar of an SMTP
// path: "<" [source route ":"] mailbox ">", or the mailbox alone without
// angle brackets (MTAs take that form too), then nothing but ESMTP
// parameters. A local part is a dot-string or a quoted string, read whole
// with any blank, "<", ">" or "@" inside its quotes; the domain is a name or
// an address literal, and a local part alone (a local user, "postmaster")
// names no domain. A domain is compared in one form (DomainName), lower case
// and without the trailing dot of a name written absolute, and recorded as
// written, its case kept, without that dot; a name with an empty label
// ("a..b", "..b", or two dots at its end) cannot be read. The relay check,
// the envelope the mail records and every filter take the address from
// this one reader, so what the gateway judges is the address the MTA is
// handed.
//
// Lenient where MTAs are (dots anywhere in a dot-string, 8-bit bytes of an
// internationalised address, "_" in a domain), strict where a second
// reading could differ: an unclosed bracket or quote, a byte outside the
// grammar, or anything after the path that is not a parameter makes the
// whole argument unreadable.
//
// A plain value; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

class SMTPPath {
public:
    // Nothing when the argument holds no path of that grammar.
    [[nodiscard]] static std::optional<SMTPPath> Read(std::string_view argument);

    // "<>": the null reverse path of a bounce.
    bool IsNull() const { return m_null; }
    // "<@relay.example:user@domain>": a route the MTA may follow.
    bool HasSourceRoute() const { return m_sourceRoute; }
    // As written, quotes and escapes included.
    const std::string& GetLocalPart() const { return m_localPart; }
    // In the one form every comparison takes: a name in lower case, without
    // the trailing dot of a name written absolute (an address literal as
    // written); "" when the path names none.
    const std::string& GetDomain() const { return m_domain; }
    // The parameters after the path, separators before them skipped.
    const std::string& GetParameters() const { return m_parameters; }

    // The mailbox in angle brackets, without a source route, its domain as
    // written but for the trailing dot of a name written absolute: "<>" for
    // the null path. The form the mail records and shows; comparisons take
    // the list form of it (DomainName).
    std::string Bracketed() const;
    // The reserved local mailbox (any case, without a domain) every server
    // must take.
    bool IsPostmaster() const;

private:
    SMTPPath() = default;

    bool m_null = false;
    bool m_sourceRoute = false;
    std::string m_localPart;
    std::string m_domain;
    std::string m_writtenDomain;
    std::string m_parameters;
};
