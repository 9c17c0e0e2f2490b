/*
 * Makes and checks tokens of the form seconds-MAC, the seconds in clear and the MAC covering them
 * together with the address. Check rebuilds the message from the token's own time text and the
 * caller's address, so nothing is stored between the two calls.
 */
#include "web/LoginToken.h"

#include "framework/Clock.h"
#include "framework/KeyedMac.h"

#include <charconv>
#include <ctime>

namespace {

constexpr const char* kPurpose = "login form";
// Half of the HMAC is plenty against guessing and keeps the form small.
constexpr size_t kMacBytes = 16;
// A clock set back a little does not void a form just served.
constexpr int64_t kClockSlackSeconds = 60;

// The colon keeps the two numbers apart: without it, 12 and 34 would give the same text as 1 and
// 234.
std::string Message(uint32_t address, const std::string& issued)
{
    return std::to_string(address) + ":" + issued;
}

}  // namespace

std::string LoginToken::Issue(uint32_t address)
{
    const std::string issued = std::to_string(static_cast<int64_t>(fwk::Clock::Get().WallSeconds()));
    return issued + "-" + KeyedMac::Of(kPurpose, Message(address, issued), kMacBytes);
}

bool LoginToken::Check(const std::string& token, uint32_t address)
{
    const size_t dash = token.find('-');
    if (dash == std::string::npos || dash == 0) {
        return false;
    }
    const std::string issued = token.substr(0, dash);
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(issued.data(), issued.data() + issued.size(), seconds);
    if (error != std::errc() || end != issued.data() + issued.size()) {
        return false;
    }
    // The text was cut at the first dash, so seconds is never negative and this cannot overflow.
    const int64_t age = static_cast<int64_t>(fwk::Clock::Get().WallSeconds()) - seconds;
    if (age < -kClockSlackSeconds || age > kLifetimeSeconds) {
        return false;
    }
    const std::string given = token.substr(dash + 1);
    return KeyedMac::Matches(given, kPurpose, Message(address, issued), kMacBytes);
}
