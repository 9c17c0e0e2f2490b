#pragma once
// An insert-only set of byte strings that finds, in a text, the smallest
// member (in byte order) occurring in it and where that member first occurs.
// Members are kept in groups of power-of-two sizes, each a multi-pattern
// automaton, so a search costs one pass over the text per group (at most
// log2(members) + 1 passes) however many members there are and whatever
// they look like; each member is rebuilt into a larger group at most
// log2(members) times. Not safe for concurrent use: one owner.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PatternSet {
public:
    struct Hit {
        std::string_view pattern;  // valid until the next Insert
        size_t position;
    };

    PatternSet();
    ~PatternSet();
    PatternSet(PatternSet&&) noexcept;
    PatternSet& operator=(PatternSet&&) noexcept;

    // The pattern must not be a member yet.
    void Insert(std::string_view pattern);
    size_t Size() const { return m_size; }

    // The smallest member that occurs in the text, at its first occurrence.
    [[nodiscard]] std::optional<Hit> FindSmallest(std::string_view text) const;

private:
    class Automaton;

    std::vector<std::unique_ptr<Automaton>> m_groups;  // sizes strictly falling
    bool m_hasEmpty = false;
    size_t m_size = 0;
};
