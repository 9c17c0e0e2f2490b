#pragma once
// The process-wide store of web sessions. It holds at most a configured
// number of sessions; when a new one takes it past that, the oldest
// sessions without a live login go first, a batch at a time (a login left
// unused for longer than a login lasts counts as none). One account holds
// at most kSessionsPerAccount live logins: its next login ends its oldest.
// A mail user's login never pushes out another account's live login: when
// nothing else can make room, the new session is not kept (nor is one
// without a login while the store is full of logins). The administrator's
// login always finds room: it ends the idlest login of the account that
// holds the most. Sessions never expire by age. A session presented from
// another address than the one that created it is removed (its browser is
// logged out), and its owner's next request can learn why.
//
// All operations are static and safe from any thread: each takes the
// store's lock for its own work only; values are then read and written
// under the session's own lock.

#include "framework/Pointer.h"
#include "web/WebSession.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class WebSessionManager {
public:
    static constexpr unsigned kDefaultMaximum = 100;
    static constexpr unsigned kDefaultBatch = 5;
    static constexpr size_t kSessionsPerAccount = 10;
    // How many sessions ended for a foreign address are remembered for
    // their owners.
    static constexpr size_t kEndedRemembered = 1000;

    // Whom a new login may push out when the store is full.
    enum class Room {
        kOwnOnly,  // only its own account's logins
        kAlways,   // the idlest login of the account holding the most
    };

    // The start-up passes max_web_session and a batch of 5.
    static void SetLimits(unsigned maximum, unsigned batch);

    // Empty when the store has no session of that id. A holder keeps the
    // session alive even when the store drops it meanwhile.
    static Pointer<WebSession> GetSession(const std::string& id);
    static void SetValue(const std::string& id, const std::string& name, const std::string& value);
    static std::string GetValue(const std::string& id, const std::string& name, const std::string& defaultValue);
    static void RemoveSession(const std::string& id);
    // True when the session exists and was created from this address; a
    // session asked for from another address is removed.
    static bool SameIP(const std::string& id, uint32_t address);

    static void AddSession(Pointer<WebSession> session, Room room = Room::kOwnOnly);
    // A new session for the address, stored, logged in as the account (""
    // for none); answers its id, also that of a session the store could
    // not keep (GetSession then finds none).
    static std::string CreateSession(uint32_t address, const std::string& account = {},
                                     Room room = Room::kOwnOnly);
    // A new id for the session of that id (at login): a new session with
    // the same address and values replaces it, logged in as the account.
    // Empty when there is none.
    static std::string RenewSession(const std::string& id, const std::string& account = {},
                                    Room room = Room::kOwnOnly);
    // True when the session of that id was removed because it was
    // presented from another address, and this request comes from the
    // address that created it.
    [[nodiscard]] static bool EndedFromAnotherAddress(const std::string& id, uint32_t address);
    // The session's own token for its forms and links; "" for none.
    static std::string GetToken(const std::string& id);
    // Ends the session's login; the session stays.
    static void EndLogin(const std::string& id);

    // How long a login lasts unused, in days (the database's
    // use_expire_login and expire_login_minutes); none while logins never
    // expire.
    [[nodiscard]] static std::optional<double> LoginLifetime();

    static size_t GetCount();

private:
    // Applies the limits, sparing the session just added unless it must
    // go itself; the caller holds the store's lock. Logins last accessed
    // before oldestLive are no longer live.
    static void CleanUp(const WebSession& added, double oldestLive, Room room);
};
