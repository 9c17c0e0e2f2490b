#pragma once
// The mailboxes of an address field (From, To, Cc, ...), read by the
// grammar of an address list on HeaderTokenizer: each element a mailbox
// (an address alone, or a display name and an address in angle brackets)
// or a group (a display name, ":", mailboxes, ";"). An address is its
// local part as written (a quoted one whole, quotes included) joined by
// "@" to its domain (a name, or a literal in brackets). Display names and
// comments are never an address, whatever they hold; a group of no
// mailbox and the null address "<>" of a bounce add none. An element that
// holds an angle address is that address, whatever stands before it; any
// other element that is no address is skipped.
//
// The envelope's addresses have a reader of their own (SMTPPath): a header
// field's grammar is not an SMTP path's. Pure functions; safe from any
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AddressList {
public:
    // Every mailbox's address in the value, in order, those of groups
    // included.
    [[nodiscard]] static std::vector<std::string> Read(std::string_view value);
    // The address of the value's first mailbox; none when it names none.
    [[nodiscard]] static std::optional<std::string> FirstAddress(std::string_view value);
    // For a value in which the grammar finds no mailbox: the address a mail
    // reader shows all the same. The first angle address holding "@" (its
    // inner text, extra brackets dropped), else the first word holding "@"
    // with text on both sides of it (a run of atoms, quoted strings, dots
    // and "@" with nothing between them). Comments and the quoted text of a
    // display name never give it. Only a usable address counts: one "@"
    // and a domain (DomainName::Comparison) after it, so "a..b@example.net"
    // is one and "a@b@c.test" none.
    [[nodiscard]] static std::optional<std::string> ShownAddress(std::string_view value);
    // The sender of a From value: the address of the first mailbox a
    // reader shows. That is the first element holding an address or an
    // "@" outside quoted text and comments (a name alone, "<>" or a group
    // of none is skipped); where the grammar does not read that element,
    // the address a reader shows in it (ShownAddress), or none when it has
    // no usable one. A later mailbox never stands in for the first.
    [[nodiscard]] static std::optional<std::string> Sender(std::string_view value);
};
