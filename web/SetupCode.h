#pragma once
// The one-time set-up code of this run. While the set-up wizard is open
// (switched on and not complete) the program draws it at start and writes
// it to its console and its log; a browser that types it once on the
// wizard's first page may then act on the wizard's pages. Only someone who
// can read the machine's console or log can set the gateway up, however
// open its web port is.
//
// Safe from any thread.

#include <optional>
#include <string>

class SetupCode {
public:
    // 128 random bits.
    static constexpr size_t kBytes = 16;

    // A new code in hex, replacing the last one. Throws StdException when no
    // random bytes can be drawn.
    static std::string Draw();
    // True for the code drawn last; false for anything else, also before
    // any was drawn.
    [[nodiscard]] static bool Check(const std::string& given);
    // Counts a request refused for want of the code (a wrong one, or none)
    // from a client address in the given minute, so that a flood of them
    // writes one log line per address and minute: the number refused from
    // the address since its last line when this one is the first of its
    // minute (to be logged), else none.
    [[nodiscard]] static std::optional<int> NoteRefused(const std::string& address, long long minute);
};
