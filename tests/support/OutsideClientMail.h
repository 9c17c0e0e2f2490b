#pragma once
// What the tests of the mail a reader shows share: the real program with a
// fake MTA behind it, judging the mail of a client outside the site's
// networks (203.0.113.7) through every filter, grey listing off; and one
// session that sends it one mail.

#include "tests/support/Gateway.h"

#include <string>
#include <vector>

namespace testsupport {

struct OutsideClientMail {
    static constexpr const char* kQueued = "250 2.0.0 Ok: queued";
    static constexpr const char* kRefused = "554 Rejected, possibly spam.";
    static constexpr const char* kRecipient = "u9@local.test";

    // The set-up to start the program with; a test adds its lists, rules
    // and settings lines (moreSettings) to it.
    static GatewaySetup Setup(const std::string& moreSettings = "");
    // One session: EHLO, MAIL FROM the envelope, RCPT TO the recipient,
    // DATA, the lines as they are, "." and QUIT; the reply to the ".".
    static std::string Send(const Gateway& gateway, const std::string& envelope, const std::vector<std::string>& lines,
                            const std::string& recipient = kRecipient);
    // The last track row's columns (an SQL expression), "<no row>" for none.
    static std::string LastTrackRow(const Gateway& gateway, const std::string& columns);
};

}  // namespace testsupport
