#pragma once
// Marks that only this run of the program can make: an HMAC-SHA256 under a
// key drawn once, when the first mark is made, and never stored. A mark
// handed out (in a form, a token) comes back unchanged or is refused; it
// tells nothing of the text it marks. Each use names its purpose, so a
// mark made for one use never passes for another's.
//
// Safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

class KeyedMac {
public:
    static constexpr size_t kFullBytes = 32;

    // The first bytes (at most kFullBytes) of the MAC of the text for the
    // purpose, in hex. Throws StdException when no random key can be drawn.
    [[nodiscard]] static std::string Of(std::string_view purpose, std::string_view text, size_t bytes = kFullBytes);
    // The mark is Of the text for the purpose at the given length, whole:
    // a mark of another length never passes, so a short one cannot be
    // guessed. Compared in constant time.
    [[nodiscard]] static bool Matches(std::string_view mark, std::string_view purpose, std::string_view text,
                                      size_t bytes = kFullBytes);
};
