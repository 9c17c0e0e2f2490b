#pragma once
// The process-wide store of web sessions. It holds at most a configured
// number of sessions; when a new one takes it past that, the oldest
// sessions without a login go first, a batch at a time. A logged-in
// session is removed only to make room for another login, never for a
// session without one (which is then not kept itself). Sessions never
// expire by age. A session presented from another address than the one
// that created it is removed (its browser is logged out).
//
// All operations are static and safe from any thread: each takes the
// store's lock for its own work only; values are then read and written
// under the session's own lock.

#include "framework/Pointer.h"
#include "web/WebSession.h"

#include <cstddef>
#include <cstdint>
#include <string>

class WebSessionManager {
public:
    static constexpr unsigned kDefaultMaximum = 100;
    static constexpr unsigned kDefaultBatch = 5;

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

    static void AddSession(Pointer<WebSession> session);
    // A new session for the address, stored; answers its id (that of a
    // session the store could not keep when it is full of logins).
    static std::string CreateSession(uint32_t address, bool loggedIn = false);
    // A new id for the session of that id (at login): a new session with
    // the same address and values replaces it, marked logged in or not.
    // Empty when there is none.
    static std::string RenewSession(const std::string& id, bool loggedIn = false);
    // The session's own token for its forms and links; "" for none.
    static std::string GetToken(const std::string& id);
    static void SetLoggedIn(const std::string& id, bool on);

    static size_t GetCount();

private:
    // Applies the limit, sparing the session just added unless it must
    // go itself; the caller holds the store's lock.
    static void CleanUp(const WebSession& added);
};
