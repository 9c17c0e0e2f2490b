#pragma once
// Slows down the guessing of passwords. Failed logins are counted per
// client address and per account name:
//   - an address that failed 5 times in a row waits before each further
//     try, the first wait (1 s, login_first_wait) after the 5th failure,
//     doubling with each failure to at most 15 minutes; a successful login
//     from it starts it afresh;
//   - an account that failed 20 times in a row waits likewise, doubling
//     from the first wait to at most 1 minute. Only an address's first failures count
//     towards an account (those before its own wait begins), so one address
//     alone can never hold an account back; and an address the account
//     logged in from lately is never held back by the account's count, so
//     an attack from elsewhere does not lock its owner out.
// A name that belongs to no account counts against the address only: it
// makes no record of its own, so a flood of made-up names cannot push out
// the records of real accounts. The addresses an account logged in from
// are kept apart from every count and never make room for another record;
// with a store (KnownStore) they are kept with the account and outlive the
// process.
// A try that must wait is refused at once, answered "try again later":
// nothing sleeps, and no thread or lock is held for the wait. Tries that
// are in progress count as failures until they end, so many tries sent at
// once cannot all pass before the first failure is counted.
//
// Safe from any thread: one lock guards the counts, held only to read and
// update them, never while a password is checked.

#include "framework/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class LoginThrottle {
public:
    static constexpr int kAddressFreeFailures = 5;
    static constexpr std::chrono::seconds kAddressLongestWait{15 * 60};
    static constexpr int kAccountFreeFailures = 20;
    static constexpr std::chrono::seconds kAccountLongestWait{60};
    static constexpr std::chrono::seconds kFirstWait{1};
    // Counts idle for this long are forgotten.
    static constexpr std::chrono::hours kForgetAfter{24};
    // The most addresses, and the most accounts, whose counts are kept;
    // beyond, the longest idle record goes.
    static constexpr size_t kMaximumRecords = 10000;
    static constexpr size_t kKnownAddresses = 4;

    struct Limits {
        std::chrono::seconds firstWait = kFirstWait;
        size_t maximumRecords = kMaximumRecords;
    };

    // Where an account's known addresses are kept between runs, by account
    // key; the latest first. Called without the throttle's lock.
    struct KnownStore {
        std::function<std::vector<uint32_t>(const std::string&)> load;
        std::function<void(const std::string&, const std::vector<uint32_t>&)> save;
    };

    // One admitted try. End it with Succeeded or Failed; a try dropped
    // without either counts as neither.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

        explicit operator bool() const { return m_throttle != nullptr; }
        // The account logged in from this address lately.
        bool FromKnownAddress() const { return m_known; }
        // The key of the account the try names; none for a name of nobody.
        const std::optional<std::string>& Account() const { return m_account; }
        void Succeeded();
        void Failed();

    private:
        friend class LoginThrottle;
        Ticket(LoginThrottle* throttle, uint32_t address, std::optional<std::string> account, bool known);
        void End(bool success);

        LoginThrottle* m_throttle = nullptr;
        uint32_t m_address = 0;
        std::optional<std::string> m_account;
        bool m_known = false;
    };

    // Times tries on the process's clock.
    LoginThrottle() : LoginThrottle(Limits{}, KnownStore{}) {}
    LoginThrottle(Limits limits, KnownStore store);

    // The process-wide throttle of the web logins, with the settings'
    // limits (login_first_wait, login_records) and the store given the
    // first time.
    static LoginThrottle& Instance(KnownStore store);

    // An admitted try, or an empty ticket when the address or the account
    // must wait. account: the key of the account the name given belongs
    // to, compared without regard to case; none for a name of nobody.
    [[nodiscard]] Ticket Admit(uint32_t address, const std::optional<std::string>& account);

private:
    struct Record {
        int failures = 0;
        int inFlight = 0;
        fwk::Clock::SteadyTime notBefore{};
        fwk::Clock::SteadyTime lastSeen{};
    };

    template <typename Key>
    Record& Find(std::map<Key, Record>& records, const Key& key, fwk::Clock::SteadyTime now);
    static bool MayTry(const Record& record, int freeFailures, fwk::Clock::SteadyTime now);
    void CountFailure(Record& record, int freeFailures, std::chrono::seconds longest, fwk::Clock::SteadyTime now) const;
    // Reads the account's known addresses from the store once.
    void LoadKnown(const std::string& account);
    // success: none for a try that ended without an answer.
    void End(uint32_t address, const std::optional<std::string>& account, std::optional<bool> success);
    // End's counting under the lock; changedKnown: the account's known
    // addresses when a success changed them.
    void EndLocked(uint32_t address, const std::optional<std::string>& account, std::optional<bool> success,
                   std::optional<std::vector<uint32_t>>& changedKnown);
    bool IsKnown(const std::string& account, uint32_t address) const;
    // The account's known addresses with this one first.
    const std::vector<uint32_t>& RememberKnown(const std::string& account, uint32_t address);

    const Limits m_limits;
    const KnownStore m_store;
    std::mutex m_lock;
    std::map<uint32_t, Record> m_addresses;
    std::map<std::string, Record> m_accounts;
    // By account: the addresses it logged in from lately, the latest first.
    // Only a success or a load adds one, so only real accounts have an entry.
    std::map<std::string, std::vector<uint32_t>> m_known;
};
