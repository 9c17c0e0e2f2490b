#include "database/PasswordHash.h"

#include "framework/Base64.h"
#include "framework/Config.h"
#include "framework/StdException.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr char kSeparator = '$';
using Key = std::array<unsigned char, PasswordHash::kKeyBytes>;

struct StoredHash {
    int iterations = 0;
    std::string salt;
    std::string key;
};

// Wipes the derived key when it goes out of scope.
struct SecretKey {
    Key bytes{};
    ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::atomic<uint64_t> g_iterationsSpent{0};

void Derive(std::string_view password, std::string_view salt, int iterations, Key& out)
{
    g_iterationsSpent.fetch_add(static_cast<uint64_t>(iterations), std::memory_order_relaxed);
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.data()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     static_cast<int>(out.size()), out.data());
    if (ok != 1) {
        throw StdException("PasswordHash - PKCS5_PBKDF2_HMAC failed");
    }
}

std::vector<std::string_view> Split(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(kSeparator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::optional<StoredHash> Parse(std::string_view stored)
{
    const std::vector<std::string_view> parts = Split(stored);
    if (parts.size() != 4 || parts[0] != kScheme) {
        return std::nullopt;
    }
    StoredHash hash;
    const char* end = parts[1].data() + parts[1].size();
    const auto [stop, error] = std::from_chars(parts[1].data(), end, hash.iterations);
    if (error != std::errc() || stop != end || hash.iterations < 1 ||
        hash.iterations > PasswordHash::kMaximumIterations) {
        return std::nullopt;
    }
    hash.salt = Base64::Decode(parts[2]);
    hash.key = Base64::Decode(parts[3]);
    if (hash.salt.empty() || hash.key.size() != PasswordHash::kKeyBytes) {
        return std::nullopt;
    }
    return hash;
}

// Equal texts of any lengths, compared through their digests so the time
// taken tells nothing about where they differ or how long the secret is.
bool ClearTextsEqual(std::string_view a, std::string_view b)
{
    Key digestA{};
    Key digestB{};
    const bool hashed =
        EVP_Digest(a.data(), a.size(), digestA.data(), nullptr, EVP_sha256(), nullptr) == 1 &&
        EVP_Digest(b.data(), b.size(), digestB.data(), nullptr, EVP_sha256(), nullptr) == 1;
    const bool equal = hashed && CRYPTO_memcmp(digestA.data(), digestB.data(), digestA.size()) == 0;
    OPENSSL_cleanse(digestA.data(), digestA.size());
    OPENSSL_cleanse(digestB.data(), digestB.size());
    return equal;
}

}  // namespace

std::string PasswordHash::Hash(std::string_view password)
{
    std::array<unsigned char, kSaltBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        throw StdException("PasswordHash - RAND_bytes failed");
    }
    const std::string_view saltText(reinterpret_cast<const char*>(salt.data()), salt.size());
    const int iterations = Iterations();
    SecretKey key;
    Derive(password, saltText, iterations, key.bytes);

    std::string stored(kScheme);
    stored += kSeparator;
    stored += std::to_string(iterations);
    stored += kSeparator;
    stored += Base64::Encode(salt.data(), salt.size());
    stored += kSeparator;
    stored += Base64::Encode(key.bytes.data(), key.bytes.size());
    return stored;
}

PasswordHash::Result PasswordHash::Check(std::string_view password, std::string_view stored)
{
    if (stored.empty()) {
        return Result::kWrong;
    }
    if (!IsHashed(stored)) {
        return ClearTextsEqual(password, stored) ? Result::kRightStoredInClear : Result::kWrong;
    }
    const std::optional<StoredHash> hash = Parse(stored);
    if (!hash) {
        return Result::kWrong;
    }
    SecretKey key;
    Derive(password, hash->salt, hash->iterations, key.bytes);
    const bool equal = CRYPTO_memcmp(key.bytes.data(), hash->key.data(), key.bytes.size()) == 0;
    return equal ? Result::kRight : Result::kWrong;
}

int PasswordHash::Iterations()
{
    // The read keeps the setting within the row's bounds.
    return Config::Int(setting::kPbkdf2Iterations);
}

bool PasswordHash::IsHashed(std::string_view stored)
{
    return stored.size() > kScheme.size() && stored.substr(0, kScheme.size()) == kScheme &&
           stored[kScheme.size()] == kSeparator;
}

int PasswordHash::CostOf(std::string_view stored)
{
    const std::optional<StoredHash> hash = IsHashed(stored) ? Parse(stored) : std::nullopt;
    return hash ? hash->iterations : 0;
}

bool PasswordHash::NeedsRehash(std::string_view stored)
{
    return !IsHashed(stored) || CostOf(stored) != Iterations();
}

void PasswordHash::Spend(int iterations)
{
    if (iterations <= 0) {
        return;
    }
    // The same derivation as a check, on a salt and password nobody has.
    static constexpr std::string_view kNobody = "no password";
    SecretKey key;
    Derive(kNobody, kNobody, std::min(iterations, kMaximumIterations), key.bytes);
}

uint64_t PasswordHash::IterationsSpent()
{
    return g_iterationsSpent.load(std::memory_order_relaxed);
}
