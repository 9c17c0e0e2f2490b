#include "tests/support/HangGuardTimeouts.h"

#include "framework/Config.h"
#include "tests/support/BoundedWait.h"

#include <chrono>

namespace testsupport {

namespace {

std::vector<std::pair<std::string, std::string>> MakeTimeouts()
{
    const std::string milliseconds = std::to_string(kHangGuardMs);
    const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kHangGuard).count());
    return {
        // The SMTP session: the client's lines and the MTA's replies.
        {"client_read_timeout", milliseconds},
        {"client_ending_timeout", milliseconds},
        {"client_quit_timeout", milliseconds},
        {"mta_timeout", milliseconds},
        {"mta_data_done_timeout", milliseconds},
        // The MTA connection kept while a mail is judged: a verdict held
        // up by a slow peer (DNS, the cloud) is still delivered on it.
        {"replay_keep_time", milliseconds},
        // The filters' peers: DNS and the cloud service.
        {"dns_timeout", milliseconds},
        {"rbl_timeout", milliseconds},
        {"spf_timeout", milliseconds},
        {"socket_timeout", milliseconds},
        {"qpv_timeout", milliseconds},
        {"milter_timeout", seconds},
        // The pages: requests, TLS, the self-check's probes and the wait
        // after failed logins.
        {"webrequest_timeout", milliseconds},
        {"web_handshake_timeout", milliseconds},
        {"check_timeout", milliseconds},
        {"login_first_wait", seconds},
    };
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& HangGuardTimeouts()
{
    static const std::vector<std::pair<std::string, std::string>> timeouts = MakeTimeouts();
    return timeouts;
}

std::string HangGuardTimeoutLines()
{
    std::string lines;
    for (const auto& [name, value] : HangGuardTimeouts()) {
        lines += name + "=" + value + "\n";
    }
    return lines;
}

void SetHangGuardTimeouts()
{
    for (const auto& [name, value] : HangGuardTimeouts()) {
        Config::Set(name, value);
    }
}

}  // namespace testsupport
