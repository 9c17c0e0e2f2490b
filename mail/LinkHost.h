#pragma once
// The host names the web links of a text lead to, read as a browser reads
// a link (RFC 3986, with a browser's leniency), in the form a DNS block
// list is asked in. A link is "http:" or "https:" in any case, one or more
// slashes or backslashes, then its authority, which ends at the first '/',
// '\', '?', '#', blank or character no link holds. Of the authority, the
// user information (up to its last '@') and the port are no part of the
// host; the host is the run of letters, digits, marks, '-', '_', '.' and
// percent-encoded bytes there, decoded, lower case, each label that is not
// ASCII in its A-label (UTS #46), without the root's trailing dot.
//
// Only the part of a host DNS can carry is kept: its trailing labels that
// are each a valid label, at most kMaximumNameLength bytes in all. So a
// host of any length costs work in proportion to it and yields a short
// name, and no label a link cannot reach (too long, empty, a character no
// name holds) hides the labels after it.
//
// Pure functions; safe for concurrent use.

#include <cstddef>
#include <string>
#include <string_view>

class LinkHost {
public:
    // The longest name DNS carries, without the root's dot.
    static constexpr size_t kMaximumNameLength = 253;
    static constexpr size_t kMaximumLabelLength = 63;

    // The longest host of the text's links that holds a dot, a leading
    // "www." left out; the first of equal length. Empty when none.
    [[nodiscard]] static std::string Longest(std::string_view text);
    // The host of one link's authority ("user@Host:80"); empty when no
    // label at its end is valid.
    [[nodiscard]] static std::string Read(std::string_view authority);
};
