#pragma once
// The SMTP reply codes the gateway acts on, named once for the channel, the
// replay and the MTA connection alike.

struct SMTPReplyCode {
    static constexpr const char* kOk = "250";
    // The MTA ends the connection (its idle time-out, a restart).
    static constexpr const char* kClosing = "421";
    // The MTA's challenge inside an AUTH exchange: the next line answers it.
    static constexpr const char* kChallenge = "334";
    static constexpr const char* kAuthenticated = "235";
    // The MTA takes the mail's data.
    static constexpr const char* kGoAhead = "354";
};
