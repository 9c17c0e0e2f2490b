#pragma once
// The SMTP proxy's accepting thread. Not built yet: it listens nowhere and
// no session runs. Start and Destroy run on the service's start-up and
// shutdown thread; LiveSessionCount is safe from any thread.

#include <string>

class SMTPListener {
public:
    // True when listening on host:port ("" host: every address).
    bool Start(const std::string& host, const std::string& port, bool nonBlocking, bool waitWhenFull, bool useTLS)
    {
        return true;
    }
    void Destroy() {}

    // The SMTP sessions still running; shutdown waits for them before the
    // database closes.
    static int LiveSessionCount() { return 0; }
};
