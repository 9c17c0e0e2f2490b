#pragma once
// The token of a login form. A visitor without a session has no session
// token yet, so the login form carries this one instead: proof that the
// form was served by this program to this client address a short while
// ago. A page of another site cannot read it, so it cannot post a login in
// a visitor's name (which would replace the visitor's own session).
//
// Stateless: the token is the issue time and an HMAC-SHA256 of the address
// and that time under the run's key (KeyedMac). Safe from any
// thread.

#include <cstdint>
#include <string>

class LoginToken {
public:
    // A form left open longer than this must be fetched again.
    static constexpr int64_t kLifetimeSeconds = 12 * 60 * 60;

    // Throws StdException when no random key can be drawn.
    [[nodiscard]] static std::string Issue(uint32_t address);
    [[nodiscard]] static bool Check(const std::string& token, uint32_t address);
};
