#pragma once
// The check of a mailbox as a header field such as From carries it: an
// address ("noreply@example.org") or a display name and the address in
// angle brackets ("Zarn gateway <noreply@example.org>", the name plain
// words or a quoted string). A value with a control character (CR, LF,
// NUL, ...) is never one, so it can add no header line. UTF-8 in the
// display name is taken as it is. Pure functions; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

class Mailbox {
public:
    static constexpr size_t kMaxLength = 320;

    [[nodiscard]] static bool IsValid(std::string_view text);
    // local-part "@" domain: dot-atoms, the domain a host name (no dot
    // needed, as in "noreply@localhost").
    [[nodiscard]] static bool IsAddress(std::string_view text);

    // The address (in angle brackets or not) as lists and filters compare
    // it: a local part written with quoted strings whose content is a
    // dot-atom is that dot-atom ("\"a\"@d.test" and "\"a\".b@d.test" are
    // a@d.test and a.b@d.test: the quotes are no part of the mailbox). Any
    // other address stays as it is ("\"a b\"@d.test", "\"\"@d.test").
    [[nodiscard]] static std::string Unquoted(std::string_view address);
    // Each address in angle brackets in the text (a list of recipients)
    // as Unquoted gives it; the rest as it is.
    [[nodiscard]] static std::string UnquotedAll(std::string_view text);
    // The address as the lists hold and meet it: without its angle
    // brackets and the white space around them, Unquoted, and in the one
    // form of a list value (DomainName::OfListValue).
    [[nodiscard]] static std::string ListForm(std::string_view address);
    // The addresses in angle brackets in the text (a list of recipients),
    // each with its brackets, in order; a '>' in a quoted string ends none.
    [[nodiscard]] static std::vector<std::string_view> Bracketed(std::string_view text);
};
