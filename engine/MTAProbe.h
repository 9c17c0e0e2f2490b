#pragma once
// Asks the site's MTA once how it greets, as the start-up does so that a
// missing or refusing MTA is named at once rather than by every mail's 451.
// Connects and reads the first line of the greeting, each within the
// time-out, then says QUIT without waiting for the reply. Stateless; safe
// from any thread.

#include "framework/net/Socket.h"

#include <optional>
#include <string>

class MTAProbe {
public:
    // The first greeting line, when one came within the time-out; nothing for
    // a refused or silent connection, or one closed before a line. Throws
    // only SocketAbandonedException: abandonHandle became readable (a stop)
    // while it waited for the MTA.
    [[nodiscard]] static std::optional<std::string> Greeting(const std::string& hosts, const std::string& port,
                                                             int timeoutMs, int abandonHandle = Socket::kNoHandle);
};
