#pragma once
// The macros of an SPF domain argument, expanded as RFC 7208 section 7
// says: "%{" letter, an optional count of right-hand parts, an optional
// "r" (reverse), the delimiters to split on (default "."), "}"; and "%%",
// "%_", "%-". The letters known here: s (the sender), l (its local part),
// o (its domain), d (the domain being evaluated), i (the client's IPv4
// address), h (the HELO or EHLO name) and v ("in-addr"); an upper-case
// letter gives the same value URL-escaped. A name longer than 253 bytes
// loses labels from its left until it fits.
// Not expanded: p (it would need the client's validated host name, which
// this check does not look up), the explanation letters c, r and t, which
// have no place in a domain argument, and a count of 0; each leaves the
// argument without a value and says why.
// A plain value type, safe wherever its inputs are.

#include <optional>
#include <string>
#include <string_view>

class SPFMacro {
public:
    static constexpr size_t kMaximumName = 253;

    // What the macros stand for in one evaluation.
    struct Facts {
        std::string sender;  // local part "@" domain; "postmaster@" the HELO name for a null sender
        std::string ip;      // dotted IPv4
        std::string helo;
    };

    // The text with its macros expanded, domain being the one evaluated;
    // no value, with error set, for a macro it cannot expand.
    static std::optional<std::string> Expand(std::string_view text, const Facts& facts, const std::string& domain,
                                             std::string& error);
};
