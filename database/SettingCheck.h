#pragma once
// Whether a value may be stored in a setting of the `configure` table, by
// the kind of its row in the settings table: a port is a number from 1 to
// 65535; a host is a host name or an IPv4 address (or empty, for the
// default); a flag is 0 or 1; a number is a whole number within the row's
// bounds, read as the number it is; a mailbox is one mail address; a reply
// text is printable ASCII that fits one reply line. A request of several
// values is also read against this machine, so that what it stores still
// works at the next start: a host it changes must resolve (a bounded
// look-up through the sockets' resolver, Socket::GetHostResolver), a host
// to listen on must be an address of this machine and a port to listen on
// free or held by this program; the listeners may not share a port, and
// the MTA may be neither the gateway itself nor on the pages' port. Every
// writer of these rows (the pages, the wizard, the JSON "set", zarn_setup)
// refuses what this refuses, and checks and writes in one step (Store), so
// that two writers at once never store a pair that one check would refuse.
//
// Pure functions apart from the stored values a request is read against
// and the machine's names, addresses and ports; safe from any thread.

#include "database/ConfigureTable.h"
#include "framework/SettingDef.h"
#include "framework/net/SMTPLineLength.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class SettingCheck {
public:
    // A reply line holds 512 octets: "554 ", the text and CR LF.
    static constexpr size_t kMaxReplyText = SMTPLineLength::kReplyText;

    static constexpr const char* kNotASender =
        "The field %s must be a mail address (noreply@example.org or Name <noreply@example.org>); nothing was "
        "changed.";

    // One value of a request: its row, the value and the field that named it.
    struct Entry {
        const SettingDef* row;
        std::string value;
        std::string field;
    };
    // The value a row holds while the request is checked.
    using Stored = ConfigureTable::Stored;

    // Empty when the value may be stored in the row; else the refusal,
    // naming the field (a form field, or the setting's name).
    [[nodiscard]] static std::string Refusal(const SettingDef& row, std::string_view value, std::string_view field);
    // Empty when every value of the request may be stored together, with
    // the values it leaves as they are (stored); else the first refusal.
    // Where a row is named twice, the later value counts. A host or a port
    // the request leaves as stored is not looked up or tried again.
    [[nodiscard]] static std::string Refusal(const std::vector<Entry>& request, const Stored& stored);
    // The same against the configure table's present values.
    [[nodiscard]] static std::string Refusal(const std::vector<Entry>& request);
    // Checks the request against the values the file holds and writes the
    // values, in one step that no other writer enters
    // (ConfigureTable::UpdateChecked).
    [[nodiscard]] static ConfigureTable::Checked Store(const std::vector<Entry>& request,
                                                       const ConfigureTable::Values& values);

    [[nodiscard]] static bool IsPort(std::string_view text);
    // A host name (letters, digits and "-" in labels of at most 63, one
    // trailing dot allowed, the last label not all digits) or an IPv4
    // address in dotted-quad form. The program reaches no IPv6 address, and
    // a name the resolver would read as an address in another form is none.
    [[nodiscard]] static bool IsHost(std::string_view text);
    [[nodiscard]] static bool IsReplyText(std::string_view text);
};
