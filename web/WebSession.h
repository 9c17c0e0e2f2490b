#pragma once
// One browser's web session: the login, the set-up wizard's progress and
// the mail views' remembered search live in its values. Its id is a
// 128-bit random token (32 lower-case hex digits), the cookie "sessionid";
// a sequence number, rising with every session of the process, orders the
// sessions by age for eviction. Bound to the IPv4 address that created it.
// Each session has a second random token of its own, which its pages put
// into every form and action link: a request from another site cannot know
// it. A logged-in session records the account it logged in as, so that the
// store can spare it and bound each account's sessions.
//
// Always held through Pointer<WebSession>. Two requests of one browser may
// reach the values at once: they are guarded by the session's own lock.

#include "framework/DateTime.h"
#include "framework/RefCount.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class WebSession : public RefCount {
public:
    static constexpr size_t kIdLength = 32;

    // Throws StdException when no random id can be drawn.
    explicit WebSession(uint32_t clientAddress);
    ~WebSession() override;

    const std::string& GetId() const { return m_id; }
    const std::string& GetToken() const { return m_token; }
    uint64_t GetSequence() const { return m_sequence; }
    uint32_t GetClientAddress() const { return m_clientAddress; }
    bool SameIP(uint32_t address) const { return address == m_clientAddress; }

    // Stores under the lower-cased name and notes the access time.
    void SetValue(const std::string& name, const std::string& value);
    std::string GetValue(const std::string& name, const std::string& defaultValue) const;
    // A copy of every value, for a session that takes over this one.
    std::map<std::string, std::string> GetValues() const;
    fwk::DateTime GetLastAccess() const;
    // The account a login began the session for ("" when none, or after a
    // logout); notes the access time.
    void SetAccount(const std::string& account);
    std::string GetAccount() const;
    bool IsLoggedIn() const { return !GetAccount().empty(); }

    // True for a text that has the form of a session id.
    static bool IsWellFormedId(const std::string& text);

private:
    // 32 lower-case hex digits from the random source.
    static std::string NewId();
    static uint64_t NextSequence();

    const std::string m_id;
    const std::string m_token;
    const uint64_t m_sequence;
    const uint32_t m_clientAddress;
    mutable std::mutex m_lock;
    fwk::DateTime m_lastAccess{0.0};
    std::map<std::string, std::string> m_values;
    std::string m_account;
};
