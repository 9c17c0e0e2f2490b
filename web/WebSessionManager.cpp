/*
 * Keeps the web sessions in one store behind one lock and chooses which of them go when a new one
 * needs room. Lookups by id hand out counted pointers, so a session removed meanwhile stays usable
 * for whoever still holds it. CreateSession and RenewSession both end in AddSession, which inserts
 * the session and runs CleanUp under the same lock. A session's own lock may be taken while the
 * store's is held; session code does not call back into the store.
 */
#include "web/WebSessionManager.h"

#include "database/ConfigureTable.h"
#include "framework/DateTime.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

// 0.000694 days stand for a minute, as the login time always counted them.
constexpr double kDaysPerMinute = 0.000694;

// The lock guards all the other fields. byAge holds the sessions and byId leads to them by
// sequence number, so an entry must enter or leave both maps together.
struct SessionStore {
    std::mutex lock;
    // By sequence, so the first entry is the oldest session.
    std::map<uint64_t, Pointer<WebSession>> byAge;
    std::unordered_map<std::string, uint64_t> byId;
    // Sessions removed for a foreign address, by id: the address that
    // created each; the oldest is forgotten first.
    std::unordered_map<std::string, uint32_t> endedFromElsewhere;
    // The ids of endedFromElsewhere in the order they were added, since the hash map keeps none.
    std::deque<std::string> endedOrder;
    unsigned maximum = WebSessionManager::kDefaultMaximum;
    unsigned batch = WebSessionManager::kDefaultBatch;
};

SessionStore& Store()
{
    static SessionStore store;
    return store;
}

// The caller holds the store's lock. GetSession cannot be used in its place there: it locks the
// same non-recursive mutex again.
Pointer<WebSession> FindLocked(SessionStore& store, const std::string& id)
{
    const auto found = store.byId.find(id);
    if (found == store.byId.end()) {
        return {};
    }
    // Relies on the two maps being in step; for a sequence number missing from byAge, the index
    // operator would insert an empty pointer.
    return store.byAge[found->second];
}

void RemoveLocked(SessionStore& store, const std::string& id)
{
    const auto found = store.byId.find(id);
    if (found == store.byId.end()) {
        return;
    }
    // The sequence number is read from the byId entry, so that entry has to go last.
    store.byAge.erase(found->second);
    store.byId.erase(found);
}

}  // namespace

void WebSessionManager::SetLimits(unsigned maximum, unsigned batch)
{
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    // Nothing is evicted here; lowered limits take effect when the next session is added.
    store.maximum = maximum;
    store.batch = batch;
}

Pointer<WebSession> WebSessionManager::GetSession(const std::string& id)
{
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    return FindLocked(store, id);
}

void WebSessionManager::SetValue(const std::string& id, const std::string& name, const std::string& value)
{
    // The store's lock is already released when the value is written, so a slow write to one
    // session does not hold up the others.
    const Pointer<WebSession> session = GetSession(id);
    if (session) {
        session->SetValue(name, value);
    }
}

std::string WebSessionManager::GetValue(const std::string& id, const std::string& name,
                                        const std::string& defaultValue)
{
    const Pointer<WebSession> session = GetSession(id);
    return session ? session->GetValue(name, defaultValue) : defaultValue;
}

void WebSessionManager::RemoveSession(const std::string& id)
{
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    RemoveLocked(store, id);
}

bool WebSessionManager::SameIP(const std::string& id, uint32_t address)
{
    const Pointer<WebSession> session = GetSession(id);
    if (!session) {
        return false;
    }
    if (session->SameIP(address)) {
        return true;
    }
    fwk::Logger::Log(fwk::kLogDebug, "WebSessionManager::SameIP - failed, removing SessionID(%llu)",
                     static_cast<unsigned long long>(session->GetSequence()));
    // GetSession has released the lock, so another request may have removed the session by now;
    // RemoveLocked then does nothing.
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    RemoveLocked(store, id);
    // An id already remembered is not queued again, which keeps the queue and the map the same
    // size.
    if (store.endedFromElsewhere.emplace(id, session->GetClientAddress()).second) {
        store.endedOrder.push_back(id);
    }
    // A call adds at most one id, so dropping one is enough to return to the limit.
    if (store.endedOrder.size() > kEndedRemembered) {
        store.endedFromElsewhere.erase(store.endedOrder.front());
        store.endedOrder.pop_front();
    }
    return false;
}

bool WebSessionManager::EndedFromAnotherAddress(const std::string& id, uint32_t address)
{
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    const auto found = store.endedFromElsewhere.find(id);
    // The address compared is the one that created the session, not the foreign one that caused
    // its removal.
    return found != store.endedFromElsewhere.end() && found->second == address;
}

void WebSessionManager::AddSession(Pointer<WebSession> session, Room room)
{
    // Read before the lock is taken, so the settings lookup does not hold up other users of the
    // store.
    const std::optional<double> lifetime = LoginLifetime();
    // Times count in days: a lifetime of 30 minutes is 30 * 0.000694 = 0.02082, and a login last
    // accessed before now minus that is no longer live. Without a lifetime the lowest double lets
    // no login expire.
    const double oldestLive =
        lifetime ? fwk::DateTime::Now().GetValue() - *lifetime : std::numeric_limits<double>::lowest();
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    RemoveLocked(store, session->GetId());
    // Taken before the move below empties the pointer; the object itself lives on in byAge.
    const WebSession& added = *session;
    store.byId[session->GetId()] = session->GetSequence();
    store.byAge[session->GetSequence()] = std::move(session);
    CleanUp(added, oldestLive, room);
}

std::string WebSessionManager::CreateSession(uint32_t address, const std::string& account, Room room)
{
    Pointer<WebSession> session = MakePointer<WebSession>(address);
    if (!account.empty()) {
        session->SetAccount(account);
    }
    // Copied before the pointer is moved away. It is returned even if CleanUp did not keep the
    // session, in which case lookups of it find nothing.
    std::string id = session->GetId();
    AddSession(std::move(session), room);
    return id;
}

// Moves the values to a new session with a fresh id and token, bound to the same client address.
// An unknown id gives an empty result and creates nothing.
std::string WebSessionManager::RenewSession(const std::string& id, const std::string& account, Room room)
{
    const Pointer<WebSession> old = GetSession(id);
    if (!old) {
        return {};
    }
    Pointer<WebSession> renewed = MakePointer<WebSession>(old->GetClientAddress());
    for (const auto& [name, value] : old->GetValues()) {
        renewed->SetValue(name, value);
    }
    renewed->SetAccount(account);
    std::string renewedId = renewed->GetId();
    // Removing the old session first frees its place: in a store full at 100, 99 remain and the
    // renewed one makes 100, so the total limit evicts nobody.
    RemoveSession(id);
    AddSession(std::move(renewed), room);
    return renewedId;
}

std::string WebSessionManager::GetToken(const std::string& id)
{
    const Pointer<WebSession> session = GetSession(id);
    return session ? session->GetToken() : "";
}

void WebSessionManager::EndLogin(const std::string& id)
{
    const Pointer<WebSession> session = GetSession(id);
    if (session) {
        // The session and its values stay, but without an account it is among the first that
        // CleanUp evicts.
        session->SetAccount("");
    }
}

std::optional<double> WebSessionManager::LoginLifetime()
{
    if (!ConfigureTable::Flag(setting::kUseExpireLogin)) {
        return std::nullopt;
    }
    return ConfigureTable::Int(setting::kExpireLoginMinutes) * kDaysPerMinute;
}

size_t WebSessionManager::GetCount()
{
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    return store.byAge.size();
}

// Runs with the store's lock held and the new session already inserted, so the searches skip that
// one. First the account's own logins are bounded, then the whole store. For the total, sessions
// without a live login go first, then the account's oldest login, then, with Room::kAlways, a
// login of the account holding the most; failing all these, the new session itself goes.
void WebSessionManager::CleanUp(const WebSession& added, double oldestLive, Room room)
{
    SessionStore& store = Store();
    const uint64_t addedSequence = added.GetSequence();
    const std::string account = added.GetAccount();
    // An expired login counts like no login at all.
    const auto isLive = [oldestLive](const WebSession& session) {
        return session.IsLoggedIn() && session.GetLastAccess().GetValue() >= oldestLive;
    };
    // The oldest session but the one added that is without a live login,
    // or (ownLogins) a live login of the added session's account.
    const auto oldest = [&](bool ownLogins) {
        for (auto it = store.byAge.begin(); it != store.byAge.end(); ++it) {
            const WebSession& session = *it->second;
            if (session.GetSequence() == addedSequence) {
                continue;
            }
            const bool live = isLive(session);
            if (ownLogins ? live && !account.empty() && session.GetAccount() == account : !live) {
                return it;
            }
        }
        return store.byAge.end();
    };
    // The idlest live login of the account that holds the most, the added
    // session's aside.
    const auto idlestOfTheMost = [&]() {
        std::map<std::string, size_t> held;
        for (const auto& [sequence, session] : store.byAge) {
            if (sequence != addedSequence && isLive(*session)) {
                ++held[session->GetAccount()];
            }
        }
        // On a tie the first account in name order is taken: with a holding 2, b 3 and c 3, it is
        // b.
        const auto most = std::max_element(held.begin(), held.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        auto idlest = store.byAge.end();
        // The test of most comes before most->first is read, as there may be no live login to
        // count. With equal access times the older session stays chosen.
        for (auto it = store.byAge.begin(); most != held.end() && it != store.byAge.end(); ++it) {
            const WebSession& session = *it->second;
            if (it->first != addedSequence && isLive(session) && session.GetAccount() == most->first &&
                (idlest == store.byAge.end() ||
                 session.GetLastAccess().GetValue() < idlest->second->GetLastAccess().GetValue())) {
                idlest = it;
            }
        }
        return idlest;
    };
    const auto evict = [&](std::map<uint64_t, Pointer<WebSession>>::iterator it) {
        fwk::Logger::Log(fwk::kLogDebug, "WebSessionManager::CleanUp - SessionID(%llu)",
                         static_cast<unsigned long long>(it->first));
        // byId goes first, because the id is read from the session that the next line may destroy.
        store.byId.erase(it->second->GetId());
        store.byAge.erase(it);
    };
    if (!account.empty()) {
        size_t own = 0;
        for (const auto& [sequence, session] : store.byAge) {
            // The added session is not counted, so the loop below leaves room for it: with a limit
            // of 5 and 5 others, one ends, and 4 plus the new one make 5.
            own += sequence != addedSequence && isLive(*session) && session->GetAccount() == account ? 1 : 0;
        }
        // The account's oldest login ends for its newest.
        for (; own >= kSessionsPerAccount; --own) {
            evict(oldest(true));
        }
    }
    while (store.byAge.size() > store.maximum) {
        // A batch of 0 would spare the sessions without a login and turn straight to live ones;
        // one as large as the maximum could empty the store. The corrected value is kept for later
        // calls.
        if (store.batch == 0 || store.batch >= store.maximum) {
            store.batch = 1;
        }
        bool evicted = false;
        // Evicts a whole batch even when one would do, so that the next additions find room: with
        // a maximum of 100 and a batch of 10, 101 sessions drop to 91 if ten have no live login.
        for (unsigned i = 0; i < store.batch; ++i) {
            const auto it = oldest(false);
            if (it == store.byAge.end()) {
                break;
            }
            evict(it);
            evicted = true;
        }
        // Live logins are touched only after a pass that found no other session to evict.
        if (evicted) {
            continue;
        }
        auto own = oldest(true);
        if (own == store.byAge.end() && room == Room::kAlways) {
            own = idlestOfTheMost();
        }
        if (own == store.byAge.end()) {
            // Nothing may make room for it: the new session is not kept.
            const std::string id = added.GetId();
            RemoveLocked(store, id);
            return;
        }
        // Live logins go one at a time, and the loop checks the size again after each.
        evict(own);
    }
}
