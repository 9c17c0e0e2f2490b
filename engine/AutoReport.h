#pragma once
// The error-log report at start-up and the shutdown time it relies on. Not
// built yet: Create and Destroy do nothing, no sender is ever noted as
// reported and there is no report server. Used by the service's start-up
// and shutdown thread; IsReportedSender by the session threads.

#include <string>

class AutoReport {
public:
    void Create() {}
    void Destroy() {}

    // True once for a mail from the sender the last error log named.
    static bool IsReportedSender(const std::string& sender) { return false; }
    // The maker's report mail server; empty: no report leaves the site.
    static std::string GetReportServer() { return {}; }
};
