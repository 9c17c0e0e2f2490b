#pragma once
// Stored form of the passwords of the administrator, the shared user
// account and the user accounts: salted PBKDF2-HMAC-SHA256, written as
// "pbkdf2-sha256$<iterations>$<salt>$<key>" (salt and key in Base64).
// Values stored in clear by older databases still authenticate, once: the
// caller re-hashes them at that login. New hashes take their iteration
// count from the settings file (tests lower it). Stateless; safe from any
// thread.

#include "framework/SettingsTable.h"

#include <cstdint>
#include <string>
#include <string_view>

class PasswordHash {
public:
    // Iterations of a new hash, from this setting of the settings file
    // within [kMinimumIterations, kMaximumIterations]; kIterations when it
    // is absent, not a number or outside them.
    static constexpr const char* kIterationsSetting = setting::kPbkdf2Iterations.name.data();
    static constexpr int kIterations = setting::kPbkdf2Iterations.DefaultInt();
    static constexpr int kMinimumIterations = setting::kPbkdf2Iterations.minimum;
    // Also bounds the work a stored value can ask for.
    static constexpr int kMaximumIterations = setting::kPbkdf2Iterations.maximum;
    static constexpr size_t kSaltBytes = 16;
    static constexpr size_t kKeyBytes = 32;

    enum class Result {
        kWrong,
        kRight,
        // Right, but the stored value is the password in clear: store Hash()
        // of it in its place.
        kRightStoredInClear,
    };

    // A new stored form with a fresh random salt. Throws StdException when
    // the random source or the key derivation fails.
    [[nodiscard]] static std::string Hash(std::string_view password);

    // Compares in constant time. An empty or malformed stored value never
    // matches, so a missing setting can never let an empty password in.
    [[nodiscard]] static Result Check(std::string_view password, std::string_view stored);

    [[nodiscard]] static bool IsHashed(std::string_view stored);

    // The iteration count a new hash uses now.
    [[nodiscard]] static int Iterations();

    // The iterations a check against the stored value derives: its count,
    // 0 for a value in clear or a malformed one.
    [[nodiscard]] static int CostOf(std::string_view stored);
    // The stored value of a right password should be made again: it is in
    // clear, or hashed with another count than Iterations().
    [[nodiscard]] static bool NeedsRehash(std::string_view stored);

    // Derives a key nobody uses with that many iterations (none for 0 or
    // less, at most kMaximumIterations): a failed login spends what it must
    // to cost as much as any other, whatever name was given.
    static void Spend(int iterations);

    // Iterations derived by this process so far; shows tests the work done.
    [[nodiscard]] static uint64_t IterationsSpent();
};
