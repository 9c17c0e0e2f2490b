#pragma once
// The check of a mailbox as a header field such as From carries it: an
// address ("noreply@example.org") or a display name and the address in
// angle brackets ("Zarn gateway <noreply@example.org>", the name plain
// words or a quoted string). A value with a control character (CR, LF,
// NUL, ...) is never one, so it can add no header line. UTF-8 in the
// display name is taken as it is. Pure functions; safe from any thread.

#include <string_view>

class Mailbox {
public:
    static constexpr size_t kMaxLength = 320;

    [[nodiscard]] static bool IsValid(std::string_view text);
    // local-part "@" domain: dot-atoms, the domain a host name (no dot
    // needed, as in "noreply@localhost").
    [[nodiscard]] static bool IsAddress(std::string_view text);
};
