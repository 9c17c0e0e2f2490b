/*
 * Computes an HMAC-SHA256 over a purpose, a NUL and a text, and checks a mark by computing it
 * afresh. Both share one key per process, so a mark from before a restart no longer matches.
 */
#include "framework/KeyedMac.h"

#include "framework/StdException.h"
#include "framework/StringUtils.h"

#include <algorithm>
#include <array>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

using Key = std::array<unsigned char, KeyedMac::kFullBytes>;

const Key& TheKey()
{
    // A static local is initialized once even when threads race here; if the draw throws, the next
    // call tries again.
    static const Key key = [] {
        Key drawn{};
        if (RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1) {
            throw StdException("KeyedMac - no random key available");
        }
        return drawn;
    }();
    return key;
}

}  // namespace

std::string KeyedMac::Of(std::string_view purpose, std::string_view text, size_t bytes)
{
    // The purpose ends at its NUL, so no purpose and text run into another's.
    std::string message(purpose);
    message += '\0';
    message += text;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const Key& key = TheKey();
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length) == nullptr) {
        throw StdException("KeyedMac - HMAC failed");
    }
    return BytesToHex(digest, std::min<size_t>(bytes, length));
}

bool KeyedMac::Matches(std::string_view mark, std::string_view purpose, std::string_view text, size_t bytes)
{
    // Hex takes two digits a byte, so bytes = 16 demands 32 characters. Without the zero test an
    // empty mark would equal an empty expected one.
    if (bytes == 0 || bytes > kFullBytes || mark.size() != 2 * bytes) {
        return false;
    }
    const std::string expected = Of(purpose, text, bytes);
    return expected.size() == mark.size() && CRYPTO_memcmp(expected.data(), mark.data(), mark.size()) == 0;
}
