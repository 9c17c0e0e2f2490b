#pragma once
// The one form of a mail domain that every comparison takes: lower case
// (A to Z; other bytes as they are) and without the one trailing dot of a
// name written absolute, as the MTA reads it. The envelope's addresses,
// the stored list values and the local domains all meet in this form, so
// "Page.Test." in a list is the page.test of a mail. Pure functions; safe
// from any thread.

#include <optional>
#include <string>
#include <string_view>

class DomainName {
public:
    // The form of a domain read from an address: an address literal
    // ("[192.0.2.1]") as written, a name in its one form. Nothing for a
    // name that is empty or has an empty label ("a..b", "..b", "b..").
    [[nodiscard]] static std::optional<std::string> Comparison(std::string_view domain);
    // The one form of a list value (an address, an address pattern or a
    // domain), the form the mail side looks addresses up in: the whole
    // value in lower case (A to Z), and the one trailing dot of a name
    // written absolute removed from its domain (the part after the last
    // "@", the whole value without one). A domain ending in two dots is no
    // such name and keeps them, so the form of a form is itself. Never
    // refuses; every writer stores this form and every loader reads older
    // rows into it.
    [[nodiscard]] static std::string OfListValue(std::string_view value);
    // Whether a writer may store the value in a list: its domain has no
    // empty label inside or at its end ("x@a..b", "x@b.."), which no
    // address the gateway reads can have. A leading dot (".example.org",
    // a pattern for the subdomains) and a value without a domain pass.
    [[nodiscard]] static bool IsListValue(std::string_view value);
    // The form of a host a setting names (a host name or an IPv4 address):
    // the whole value in its one form, a name ending in two dots kept as
    // the list values keep it. Never refuses: the setting's check has
    // refused what is no host.
    [[nodiscard]] static std::string OfHost(std::string_view host);
};
