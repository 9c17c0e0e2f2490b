#pragma once
// Whether a value may be stored in a setting of the `configure` table: a
// port is a number from 1 to 65535; a host is a host name or an IP address
// (or empty, for the default); a number is a whole number; the 554 refusal text is printable ASCII that fits one
// reply line. Every writer of these rows (the pages, the JSON "set",
// zarn_setup) refuses what this refuses, so a value that cannot work never
// waits for the next start to stop the mail.
//
// Pure functions; safe from any thread.

#include "framework/SettingDef.h"

#include <string>
#include <string_view>

class SettingCheck {
public:
    // A reply line holds 512 octets: "554 ", the text and CR LF.
    static constexpr size_t kMaxReplyText = 506;

    // Empty when the value may be stored in the row; else the refusal,
    // naming the field (a form field, or the setting's name).
    [[nodiscard]] static std::string Refusal(const SettingDef& row, std::string_view value, std::string_view field);

    [[nodiscard]] static bool IsPort(std::string_view text);
    // A host name (letters, digits and "-" in labels of at most 63, one
    // trailing dot allowed) or an IPv4 or IPv6 address.
    [[nodiscard]] static bool IsHost(std::string_view text);
    [[nodiscard]] static bool IsReplyText(std::string_view text);
};
