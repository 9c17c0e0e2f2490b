#pragma once
// The verdict headers a delivered mail carries: "<name>-scanned",
// "-status", "-reason", "-sourceip", "-smtp-from" and "-header-from", the
// name and the scanned value set once at start-up (SetMilterHeader).
// Header lines of the received mail named like them are removed first, so
// a sender cannot plant a verdict. No value written here holds CR or LF;
// a field longer than a line may be is folded over several lines.
//
// Thread safety: SetMilterHeader runs on the start-up thread before any
// session; GetMilterHeader and the functions are safe from any thread.

#include <cstddef>
#include <string>
#include <vector>

struct MilterHeader {
    std::string name;
    std::string value;
};

// The facts of one verdict that the headers show.
struct VerdictFacts {
    bool spam = false;
    // Local "%Y-%m-%d %H:%M:%S".
    std::string scannedAt;
    std::string reason;
    std::string sourceIp;
    std::string smtpFrom;
    std::string headerFrom;
};

void SetMilterHeader(const std::string& name, const std::string& value);
[[nodiscard]] MilterHeader GetMilterHeader();

// Where the header section of the lines ends: the first line that is
// neither a header field ("name:", the name printable ASCII) nor a folded
// continuation line. A mail sent without the empty line after its header
// holds text there; the verdict headers go before it.
[[nodiscard]] size_t HeaderSectionEnd(const std::vector<std::string>& headerLines);

// Removes every field of the header section whose name starts with name +
// "-" (in any case), with its folded continuation lines.
void RemoveVerdictHeaders(std::vector<std::string>& headerLines, const std::string& name);

// The header lines to append (a folded field as its lines), in their fixed order; "-reason" and the lines
// after it only for facts that are not empty. None without a name or value.
[[nodiscard]] std::vector<std::string> BuildVerdictHeaders(const MilterHeader& header, const VerdictFacts& facts);
