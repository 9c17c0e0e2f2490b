#pragma once
// The header fields that every mail the gateway writes itself carries
// (digests, the error-log report): Date, Message-ID on the gateway's host
// name, From and To. Without them receiving mail clients sort the mail
// wrongly and filters score it as spam. Values never carry CR or LF, so no
// value can add a header line.
//
// Pure functions apart from the clock, the host name and the random part
// of the id; safe for concurrent use.

#include <ctime>
#include <string>
#include <utility>
#include <vector>

class MimeEntity;

class OriginHeaders {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // Date (now), Message-ID, From and To, in that order.
    [[nodiscard]] static Fields For(const std::string& from, const std::string& to);
    // The same as header lines, each ending in CR LF.
    [[nodiscard]] static std::string Lines(const std::string& from, const std::string& to);
    // Sets them on a composed mail.
    static void Apply(MimeEntity& mail, const std::string& from, const std::string& to);

    // The time in the form of RFC 5322, in UTC: "Tue, 03 Mar 2026 05:06:07 +0000",
    // English names whatever the locale.
    [[nodiscard]] static std::string Date(std::time_t when);
    // "<time.random@host>", unique for each call.
    [[nodiscard]] static std::string MessageId(const std::string& host);
    // The machine's host name; "localhost" when it has none a Message-ID
    // may carry.
    [[nodiscard]] static std::string HostName();
};
