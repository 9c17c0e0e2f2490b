#include "web/LoginToken.h"

#include "framework/Clock.h"
#include "framework/StdException.h"
#include "framework/StringUtils.h"

#include <array>
#include <charconv>
#include <ctime>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

constexpr size_t kKeyBytes = 32;
// Half of the HMAC is plenty against guessing and keeps the form small.
constexpr size_t kMacBytes = 16;
// A clock set back a little does not void a form just served.
constexpr int64_t kClockSlackSeconds = 60;

using Key = std::array<unsigned char, kKeyBytes>;

const Key& TheKey()
{
    static const Key key = [] {
        Key drawn{};
        if (RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1) {
            throw StdException("LoginToken - no random key available");
        }
        return drawn;
    }();
    return key;
}

std::string Mac(uint32_t address, const std::string& issued)
{
    const std::string message = std::to_string(address) + ":" + issued;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const Key& key = TheKey();
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length) == nullptr) {
        throw StdException("LoginToken - HMAC failed");
    }
    return BytesToHex(digest, kMacBytes);
}

}  // namespace

std::string LoginToken::Issue(uint32_t address)
{
    const std::string issued = std::to_string(static_cast<int64_t>(fwk::Clock::Get().WallSeconds()));
    return issued + "-" + Mac(address, issued);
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
    const int64_t age = static_cast<int64_t>(fwk::Clock::Get().WallSeconds()) - seconds;
    if (age < -kClockSlackSeconds || age > kLifetimeSeconds) {
        return false;
    }
    const std::string expected = Mac(address, issued);
    const std::string given = token.substr(dash + 1);
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}
