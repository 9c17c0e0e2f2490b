#pragma once
// Matching of a whole text against a pattern in which "*" stands for any
// run of bytes (the empty run included) and "?" for exactly one byte; every
// other byte matches itself, case included. The list caches test wildcard
// entries with it. Pure; safe from any thread.

#include <string_view>

class Wildcard {
public:
    Wildcard(std::string_view pattern, std::string_view text) : m_match(Match(pattern, text)) {}
    virtual ~Wildcard() = default;

    [[nodiscard]] bool IsMatch() const { return m_match; }

    // The same test without building an object. Runs without recursion in
    // at most pattern length times text length steps, whatever the input.
    [[nodiscard]] static bool Match(std::string_view pattern, std::string_view text);

private:
    bool m_match;
};
