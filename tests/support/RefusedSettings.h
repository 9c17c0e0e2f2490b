#pragma once
// Values of configure settings that the program cannot use, with the
// refusal every writer gives (the pages' form fields aside, whose names
// differ): the JSON "set" and zarn_setup name the setting itself. Each
// writer's tests drive the whole table through it, so the writers refuse
// the same values with the same texts.

#include <string>

namespace testsupport {

struct RefusedSetting {
    const char* name;
    const char* value;
    // The refusal after "The field <name>".
    const char* refusal;

    std::string Text() const { return "The field " + std::string(name) + refusal; }
};

inline constexpr const char* kNotAFlag = " must be 0 or 1; nothing was changed.";
inline constexpr const char* kNotAPort = " must be a port number from 1 to 65535; nothing was changed.";
inline constexpr const char* kNotAHost = " must be an IPv4 address or a host name; nothing was changed.";
inline constexpr const char* kNotResolved = " cannot be resolved to an IPv4 address; nothing was changed.";
inline constexpr const char* kNotHere =
    " is no address of this machine: nothing could listen on it; nothing was changed.";
inline constexpr const char* kPortInUse =
    " names a port that is used by another program on this machine; nothing was changed.";

inline const RefusedSetting kRefusedSettings[] = {
    // Ages of the housekeeping: zero or less deleted every row at its next run.
    {"housekeeping_quaratine", "-1", " must be a whole number from 1 to 30; nothing was changed."},
    {"housekeeping_quaratine", "4294967303", " must be a whole number from 1 to 30; nothing was changed."},
    {"housekeeping_graylisting", "0", " must be a whole number from 1 to 30; nothing was changed."},
    {"housekeeping_tracked", "-30", " must be a whole number from 1 to 30; nothing was changed."},
    {"expire_login_minutes", "0", " must be a whole number from 3 to 60; nothing was changed."},
    {"logging_level", "99", " must be a whole number from 0 to 5; nothing was changed."},
    {"bayesian_max", "-1", " must be a whole number from 10 to 500; nothing was changed."},
    {"digest_report_time", "0", " must be a whole number from 1 to 24; nothing was changed."},
    {"view_body_max", "2147483647", " must be a whole number from 100 to 500; nothing was changed."},
    {"gray_listing", "2", kNotAFlag},
    {"Action", "7", kNotAFlag},
    {"use_rejected", "yes", kNotAFlag},
    {"use_spf", "abc", kNotAFlag},
    {"report_spam_action", "7", kNotAFlag},
    {"digest_report_from", "a@b.example\r\nBcc: victim@x.example",
     " must be a mail address (noreply@example.org or Name <noreply@example.org>); nothing was changed."},
    {"proxy_hostname", "::1", kNotAHost},
    {"web_hostname", "::1", kNotAHost},
    {"mta_hostname", "::1", kNotAHost},
    {"mta_hostname", "127.0.0.1.", kNotAHost},
    {"proxy_hostname", "0x7f.1", kNotAHost},
    {"mta_hostname", "0x7f.0.0.1", kNotAHost},
    {"web_hostname", "a.1", kNotAHost},
    // Hosts the program could not use at its next start. Names under
    // "invalid" fail without a query: no test reaches a DNS server.
    {"mta_hostname", "nowhere.invalid", kNotResolved},
    {"proxy_hostname", "nowhere.invalid.", kNotResolved},
    {"web_hostname", "192.0.2.99", kNotHere},
    {"proxy_hostname", "192.0.2.55", kNotHere},
    {"proxy_port", "70000", kNotAPort},
    {"web_port", "0", kNotAPort},
    {"mta_port", "4294967321", kNotAPort},
};

}  // namespace testsupport
