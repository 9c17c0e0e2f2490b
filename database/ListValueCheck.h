#pragma once
// Whether a value may enter one of the lists the administrator keeps: the
// white list, the black list, the bypass list or the local domains. Each
// list has this one check, and every writer of its rows applies it: the
// list pages and both their imports, the domains' JSON action, the set-up
// wizard and the rescue that white-lists a sender. A value passes when it
// holds only letters, digits and ._+-@ (or, while use_wildcards is 1, any
// value holding "*" or "?") and its domain has no empty label; the white
// list also refuses an address or bare domain of a local domain while
// use_check_domains_white_listing is 1, and any value that would match
// the address of a local domain's sender: such a sender can be forged, and
// mail from inside is recognised anyway.
//
// Reads the settings and the local domains at each call; safe from any
// thread.

#include <string>
#include <string_view>

class ListValueCheck {
public:
    enum class List { kWhiteListing, kBlackListing, kBypass, kDomains };
    enum class Verdict { kTaken, kInvalid, kOwnDomain };

    [[nodiscard]] static Verdict Check(List list, std::string_view value);
    // Why the list refuses a value, in a few words ("address of an own
    // domain"); empty for kTaken.
    [[nodiscard]] static const char* Reason(Verdict verdict);
    // The form the list stores a value it takes in: a local domain in its
    // comparison form, any other value in the one form of a list value
    // (DomainName).
    [[nodiscard]] static std::string StoredForm(List list, std::string_view value);

    // Letters, digits and ._+-@ only, not empty; "*" or "?" pass while
    // use_wildcards is 1.
    [[nodiscard]] static bool IsValidEmail(std::string_view text);
    // The address, or the bare domain, belongs to a local domain, in any
    // letter case, while use_check_domains_white_listing is 1.
    [[nodiscard]] static bool IsOwnDomain(std::string_view value);
    // The sender (an address in its list form) belongs to a local domain
    // while use_check_domains_white_listing is 1: no white-list row may
    // pass it.
    [[nodiscard]] static bool IsOwnSender(std::string_view sender);
    // A white-list value that would white-list some sender of a local
    // domain, while use_check_domains_white_listing is 1: as a wildcard
    // pattern (use_wildcards 1) it matches an address of the domain; as a
    // piece of the sender (use_wildcards 0) it reaches into "@" + domain.
    [[nodiscard]] static bool MatchesOwnSender(std::string_view value);
};
