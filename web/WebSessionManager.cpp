#include "web/WebSessionManager.h"

#include "framework/Logger.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace {

struct SessionStore {
    std::mutex lock;
    // By sequence, so the first entry is the oldest session.
    std::map<uint64_t, Pointer<WebSession>> byAge;
    std::unordered_map<std::string, uint64_t> byId;
    unsigned maximum = WebSessionManager::kDefaultMaximum;
    unsigned batch = WebSessionManager::kDefaultBatch;
};

SessionStore& Store()
{
    static SessionStore store;
    return store;
}

Pointer<WebSession> FindLocked(SessionStore& store, const std::string& id)
{
    const auto found = store.byId.find(id);
    if (found == store.byId.end()) {
        return {};
    }
    return store.byAge[found->second];
}

void RemoveLocked(SessionStore& store, const std::string& id)
{
    const auto found = store.byId.find(id);
    if (found == store.byId.end()) {
        return;
    }
    store.byAge.erase(found->second);
    store.byId.erase(found);
}

}  // namespace

void WebSessionManager::SetLimits(unsigned maximum, unsigned batch)
{
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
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
    RemoveSession(id);
    return false;
}

void WebSessionManager::AddSession(Pointer<WebSession> session)
{
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    RemoveLocked(store, session->GetId());
    const WebSession& added = *session;
    store.byId[session->GetId()] = session->GetSequence();
    store.byAge[session->GetSequence()] = std::move(session);
    CleanUp(added);
}

std::string WebSessionManager::CreateSession(uint32_t address, bool loggedIn)
{
    Pointer<WebSession> session = MakePointer<WebSession>(address);
    session->SetLoggedIn(loggedIn);
    std::string id = session->GetId();
    AddSession(std::move(session));
    return id;
}

std::string WebSessionManager::RenewSession(const std::string& id, bool loggedIn)
{
    const Pointer<WebSession> old = GetSession(id);
    if (!old) {
        return {};
    }
    Pointer<WebSession> renewed = MakePointer<WebSession>(old->GetClientAddress());
    for (const auto& [name, value] : old->GetValues()) {
        renewed->SetValue(name, value);
    }
    renewed->SetLoggedIn(loggedIn);
    std::string renewedId = renewed->GetId();
    RemoveSession(id);
    AddSession(std::move(renewed));
    return renewedId;
}

std::string WebSessionManager::GetToken(const std::string& id)
{
    const Pointer<WebSession> session = GetSession(id);
    return session ? session->GetToken() : "";
}

void WebSessionManager::SetLoggedIn(const std::string& id, bool on)
{
    const Pointer<WebSession> session = GetSession(id);
    if (session) {
        session->SetLoggedIn(on);
    }
}

size_t WebSessionManager::GetCount()
{
    SessionStore& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    return store.byAge.size();
}

void WebSessionManager::CleanUp(const WebSession& added)
{
    SessionStore& store = Store();
    const uint64_t addedSequence = added.GetSequence();
    // Sessions without a login go first; logins make room only for a login.
    const auto evictable = [&](const WebSession& session, bool logins) {
        return session.GetSequence() != addedSequence && session.IsLoggedIn() == logins;
    };
    const auto evictOne = [&](bool logins) {
        for (auto it = store.byAge.begin(); it != store.byAge.end(); ++it) {
            if (evictable(*it->second, logins)) {
                fwk::Logger::Log(fwk::kLogDebug, "WebSessionManager::CleanUp - SessionID(%llu)",
                                 static_cast<unsigned long long>(it->first));
                store.byId.erase(it->second->GetId());
                store.byAge.erase(it);
                return true;
            }
        }
        return false;
    };
    while (store.byAge.size() > store.maximum) {
        if (store.batch == 0 || store.batch >= store.maximum) {
            store.batch = 1;
        }
        bool evicted = false;
        for (unsigned i = 0; i < store.batch; ++i) {
            if (!evictOne(false) && !(added.IsLoggedIn() && evictOne(true))) {
                break;
            }
            evicted = true;
        }
        if (!evicted) {
            // Nothing may make room for it: the new session is not kept.
            const std::string id = added.GetId();
            RemoveLocked(store, id);
            return;
        }
    }
}
