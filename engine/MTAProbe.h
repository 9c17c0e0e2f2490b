#pragma once
// Asks the site's MTA once whether it answers, as the start-up does so that
// a missing MTA is named at once rather than by every mail's 451. Connects
// and reads the first line of the greeting, each within the time-out, then
// says QUIT without waiting for the reply. Stateless; safe from any thread.

#include <string>

class MTAProbe {
public:
    // True when a greeting line came within the time-out; a refused or
    // silent connection, or one closed before a line, is false. Never throws.
    [[nodiscard]] static bool Answers(const std::string& hosts, const std::string& port, int timeoutMs);
};
