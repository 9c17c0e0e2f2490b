/*
 * Admits or refuses login tries by two maps of counts, one by address and one by account, and
 * feeds the outcome of each try back into them. Admit raises the in-flight counts and returns a
 * Ticket, which leads to LoginThrottle::End when it is finished, replaced or destroyed; that
 * lowers them again and, given an outcome, clears or raises the failures. CountFailure turns
 * failures into notBefore, which MayTry reads at a later Admit. The store's functions run outside
 * m_lock: the load before Admit takes it, the save after EndLocked has let it go.
 */
#include "web/LoginThrottle.h"

#include "framework/Config.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"

#include <algorithm>
#include <utility>

namespace {

// 2^30 seconds is far beyond every longest wait.
constexpr int kLargestDoubling = 30;

}  // namespace

LoginThrottle::Ticket::Ticket(LoginThrottle* throttle, uint32_t address, std::optional<std::string> account, bool known)
    : m_throttle(throttle), m_address(address), m_account(std::move(account)), m_known(known)
{
}

LoginThrottle::Ticket::Ticket(Ticket&& other) noexcept
    : m_throttle(std::exchange(other.m_throttle, nullptr)),
      m_address(other.m_address),
      m_account(std::move(other.m_account)),
      m_known(other.m_known)
{
}

LoginThrottle::Ticket& LoginThrottle::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        if (m_throttle != nullptr) {
            // A try replaced unfinished counts as neither outcome.
            m_throttle->End(m_address, m_account, std::nullopt);
        }
        m_throttle = std::exchange(other.m_throttle, nullptr);
        m_address = other.m_address;
        m_account = std::move(other.m_account);
        m_known = other.m_known;
    }
    return *this;
}

LoginThrottle::Ticket::~Ticket()
{
    if (m_throttle == nullptr) {
        return;
    }
    try {
        m_throttle->End(m_address, m_account, std::nullopt);
    } catch (...) {
        // Only the in-flight count is lost; it cannot throw in practice.
    }
}

void LoginThrottle::Ticket::Succeeded()
{
    End(true);
}

void LoginThrottle::Ticket::Failed()
{
    End(false);
}

void LoginThrottle::Ticket::End(bool success)
{
    if (m_throttle == nullptr) {
        return;
    }
    // The ticket is emptied before the call, so a second Succeeded or Failed, or the destructor,
    // finds null and the try is counted once, even if the call throws.
    std::exchange(m_throttle, nullptr)->End(m_address, m_account, success);
}

LoginThrottle::LoginThrottle(Limits limits, KnownStore store) : m_limits(limits), m_store(std::move(store))
{
}

LoginThrottle& LoginThrottle::Instance(KnownStore store)
{
    static LoginThrottle throttle(Limits{std::chrono::seconds(Config::Int(setting::kLoginFirstWait)),
                                         static_cast<size_t>(Config::Int(setting::kLoginRecords))},
                                  std::move(store));
    return throttle;
}

// Returns the key's record, made if need be, and stamps it as seen now. Admit calls this before it
// decides, so refused tries also keep a record from growing idle. The caller holds m_lock.
template <typename Key>
LoginThrottle::Record& LoginThrottle::Find(std::map<Key, Record>& records, const Key& key, fwk::Clock::SteadyTime now)
{
    auto found = records.find(key);
    if (found == records.end()) {
        // Making room scans the whole map for the smallest lastSeen. Records with tries in flight
        // are passed over, since erasing one would lose its count; if all have some, nothing is
        // erased and the map grows past the limit.
        if (records.size() >= m_limits.maximumRecords) {
            auto idlest = records.end();
            for (auto it = records.begin(); it != records.end(); ++it) {
                if (it->second.inFlight == 0 &&
                    (idlest == records.end() || it->second.lastSeen < idlest->second.lastSeen)) {
                    idlest = it;
                }
            }
            if (idlest != records.end()) {
                records.erase(idlest);
            }
        }
        found = records.emplace(key, Record{}).first;
    }
    Record& record = found->second;
    if (record.inFlight == 0 && now - record.lastSeen > kForgetAfter) {
        record.failures = 0;
        record.notBefore = {};
    }
    record.lastSeen = now;
    return record;
}

bool LoginThrottle::MayTry(const Record& record, int freeFailures, fwk::Clock::SteadyTime now)
{
    // With a limit of 5, 3 failures and 1 try in flight let another start; 3 and 2 do not, and the
    // next must wait until both have ended.
    if (record.failures + record.inFlight < freeFailures) {
        return true;
    }
    // Waiting: one try at a time, once the wait is over.
    return record.inFlight == 0 && now >= record.notBefore;
}

void LoginThrottle::CountFailure(Record& record, int freeFailures, std::chrono::seconds longest,
                                 fwk::Clock::SteadyTime now) const
{
    ++record.failures;
    if (record.failures < freeFailures) {
        return;
    }
    // The failure that reaches the limit gives a shift of 0. With a first wait of 1 s and a limit
    // of 5, failure 5 waits 1 s, failure 6 waits 2 s, and failure 15 would wait 1024 s, cut to
    // 900. Capping the shift keeps it valid however many failures follow.
    const int doublings = std::min(record.failures - freeFailures, kLargestDoubling);
    const std::chrono::seconds wait =
        std::min<std::chrono::seconds>(m_limits.firstWait * (int64_t{1} << doublings), longest);
    record.notBefore = now + wait;
}

LoginThrottle::Ticket LoginThrottle::Admit(uint32_t address, const std::optional<std::string>& account)
{
    const std::optional<std::string> key = account ? std::optional<std::string>(ToLower(*account)) : std::nullopt;
    if (key) {
        // Must come before the lock below: LoadKnown locks m_lock itself, and one thread cannot
        // lock a std::mutex twice.
        LoadKnown(*key);
    }
    const fwk::Clock::SteadyTime now = fwk::Clock::Get().Steady();
    std::lock_guard<std::mutex> lock(m_lock);
    Record& byAddress = Find(m_addresses, address, now);
    if (!MayTry(byAddress, kAddressFreeFailures, now)) {
        return {};
    }
    // A known address skips the account's wait but not its own, checked above. Its try still
    // counts in the account's record.
    const bool known = key && IsKnown(*key, address);
    Record* byAccount = key ? &Find(m_accounts, *key, now) : nullptr;
    if (byAccount != nullptr && !known && !MayTry(*byAccount, kAccountFreeFailures, now)) {
        return {};
    }
    // The counts go up only once both checks have passed, so a refusal has nothing to undo.
    ++byAddress.inFlight;
    if (byAccount != nullptr) {
        ++byAccount->inFlight;
    }
    return Ticket(this, address, key, known);
}

void LoginThrottle::LoadKnown(const std::string& account)
{
    if (!m_store.load) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // An entry, even an empty list, means the store need not be read again.
        if (m_known.count(account) != 0) {
            return;
        }
    }
    // Read without the lock; a success meanwhile is newer and stays.
    std::vector<uint32_t> stored = m_store.load(account);
    if (stored.size() > kKnownAddresses) {
        stored.resize(kKnownAddresses);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_known.emplace(account, std::move(stored));
}

bool LoginThrottle::IsKnown(const std::string& account, uint32_t address) const
{
    const auto found = m_known.find(account);
    return found != m_known.end() &&
           std::find(found->second.begin(), found->second.end(), address) != found->second.end();
}

// Moves or adds the address to the front: [A, B, C, D] with C becomes [C, A, B, D], and with E
// becomes [E, A, B, C]. A list never exceeds kKnownAddresses between calls, so one pop_back is
// enough. The reference points into m_known, so it is used only under the caller's lock.
const std::vector<uint32_t>& LoginThrottle::RememberKnown(const std::string& account, uint32_t address)
{
    std::vector<uint32_t>& known = m_known[account];
    std::erase(known, address);
    known.insert(known.begin(), address);
    if (known.size() > kKnownAddresses) {
        known.pop_back();
    }
    return known;
}

void LoginThrottle::End(uint32_t address, const std::optional<std::string>& account, std::optional<bool> success)
{
    std::optional<std::vector<uint32_t>> changedKnown;
    EndLocked(address, account, success, changedKnown);
    // The account is set whenever changedKnown is, since EndLocked fills it only when there is an
    // account record.
    if (changedKnown && m_store.save) {
        m_store.save(*account, *changedKnown);
    }
}

void LoginThrottle::EndLocked(uint32_t address, const std::optional<std::string>& account,
                              std::optional<bool> success, std::optional<std::vector<uint32_t>>& changedKnown)
{
    const fwk::Clock::SteadyTime now = fwk::Clock::Get().Steady();
    std::lock_guard<std::mutex> lock(m_lock);
    Record& byAddress = Find(m_addresses, address, now);
    Record* byAccount = account ? &Find(m_accounts, *account, now) : nullptr;
    byAddress.inFlight = std::max(0, byAddress.inFlight - 1);
    if (byAccount != nullptr) {
        byAccount->inFlight = std::max(0, byAccount->inFlight - 1);
    }
    // An unfinished try leaves the failures and any running wait as they were.
    if (!success) {
        return;
    }
    if (*success) {
        byAddress.failures = 0;
        byAddress.notBefore = {};
        if (byAccount != nullptr) {
            byAccount->failures = 0;
            byAccount->notBefore = {};
            // Must be read before RememberKnown reorders the list. A repeated login from the
            // address already in front changes nothing, so the store is not written again.
            const bool wasFirst = IsKnown(*account, address) && m_known[*account].front() == address;
            const std::vector<uint32_t>& known = RememberKnown(*account, address);
            if (!wasFirst) {
                changedKnown = known;
            }
        }
        return;
    }
    // Only an address's first failures reach the account: one address
    // alone never holds the account back.
    const bool countsForAccount = byAddress.failures < kAddressFreeFailures;
    // Must follow the comparison above, as it raises the count compared there. An address's
    // failures 1 to 5 reach the account and the sixth does not, so four addresses failing five
    // times each bring it to 20.
    CountFailure(byAddress, kAddressFreeFailures, kAddressLongestWait, now);
    if (byAccount != nullptr && countsForAccount) {
        CountFailure(*byAccount, kAccountFreeFailures, kAccountLongestWait, now);
    }
}
