#pragma once
// Finds which strings of a fixed set occur in a text, in one pass over the
// text, with memory in proportion to the set's size rather than to its
// bytes. Each string is kept in an automaton (AhoCorasick) only up to the
// byte that sets it apart from its neighbours in byte order: its key. A
// string that is its own key (a prefix of a longer one, or set apart only
// by its last byte) is found by the automaton alone; the rest of a cut
// string is compared once its key is found. Cut keys are prefixes of no
// other string of the set, so at most one of them starts at each byte of
// the text: a pass costs the text's length plus what it finds.
//
// The strings themselves stay with the caller, who hands them back to each
// lookup (strings(i) answers the string of index i, its index in byte
// order).
//
// Thread safety: immutable after construction; safe for concurrent use.

#include "framework/AhoCorasick.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

class SubstringIndex {
public:
    static constexpr uint32_t kNone = AhoCorasick::kNone;

    // No string.
    SubstringIndex();
    // strings: distinct and in byte order (as std::string compares them);
    // they need live only through the constructor. Throws as AhoCorasick.
    explicit SubstringIndex(const std::vector<std::string_view>& strings);

    // The lowest index of a string that occurs in the text and that
    // skip(index) does not refuse (true: skip it); kNone when none does. An
    // empty string occurs in every text.
    template <class Strings, class Skip>
    [[nodiscard]] uint32_t First(std::string_view text, const Strings& strings, const Skip& skip) const;

    // Calls found(index) once for each distinct string that occurs in the
    // text, in no particular order.
    template <class Strings, class Found>
    void ForEach(std::string_view text, const Strings& strings, const Found& found) const;

    [[nodiscard]] size_t NodeCount() const { return m_keys.NodeCount(); }

private:
    using Node = AhoCorasick::Node;
    static constexpr uint32_t kCut = 0x80000000U;

    // The numbers a lookup has met once (nodes walked, strings found): an
    // open-addressing table, on the stack while few are met, on the heap
    // (doubling) for a lookup that meets many.
    class Seen {
    public:
        Seen() { m_small.fill(kNone); }
        // True when the number is new.
        bool Insert(uint32_t number);

    private:
        static constexpr size_t kSmall = 64;
        [[nodiscard]] uint32_t* Table() { return m_large.empty() ? m_small.data() : m_large.data(); }
        [[nodiscard]] size_t Slots() const { return m_large.empty() ? kSmall : m_large.size(); }
        void Grow();

        std::array<uint32_t, kSmall> m_small;
        std::vector<uint32_t> m_large;
        size_t m_count = 0;
    };

    [[nodiscard]] uint32_t KeyLength(uint32_t index) const { return m_keyOf[index] & ~kCut; }
    [[nodiscard]] bool IsCut(uint32_t index) const { return (m_keyOf[index] & kCut) != 0; }
    // Whether the cut string's rest follows its key, which ends at end.
    template <class Strings>
    [[nodiscard]] bool RestFollows(std::string_view text, size_t end, uint32_t index, const Strings& strings) const;

    AhoCorasick m_keys;  // the key of string i is the automaton's pattern i
    // Per string: its key's length, with kCut set when that is shorter
    // than the string.
    std::vector<uint32_t> m_keyOf;
    // Per node: the lowest index among the whole strings (not cut) that end
    // its text, its own or down its fail links; kNone when none.
    std::vector<uint32_t> m_firstWhole;
    // Per node: the nearest node, itself or down its fail links, whose key
    // is cut; kNone when none.
    std::vector<Node> m_nextCut;
};

template <class Strings>
bool SubstringIndex::RestFollows(std::string_view text, size_t end, uint32_t index, const Strings& strings) const
{
    const std::string_view whole = strings(index);
    const size_t key = KeyLength(index);
    const size_t start = end - key;
    return start + whole.size() <= text.size() &&
           std::memcmp(text.data() + end, whole.data() + key, whole.size() - key) == 0;
}

template <class Strings, class Skip>
uint32_t SubstringIndex::First(std::string_view text, const Strings& strings, const Skip& skip) const
{
    uint32_t best = kNone;
    // The whole strings that end at a node: the lowest is known at once;
    // only when skip refuses it are the fail links walked, as far as a
    // lower one may still stand.
    const auto wholeAt = [&](Node node) {
        const uint32_t first = m_firstWhole[node];
        if (first >= best) {
            return;
        }
        if (!skip(first)) {
            best = first;
            return;
        }
        for (Node n = node; m_firstWhole[n] < best; n = m_keys.Fail(n)) {
            const uint32_t index = m_keys.Pattern(n);
            if (index != kNone && index < best && !IsCut(index) && !skip(index)) {
                best = index;
            }
            if (n == AhoCorasick::kRoot) {
                break;
            }
        }
    };
    wholeAt(AhoCorasick::kRoot);
    Node node = AhoCorasick::kRoot;
    for (size_t i = 0; i < text.size() && best != 0; ++i) {
        node = m_keys.Step(node, static_cast<unsigned char>(text[i]));
        wholeAt(node);
        for (Node cut = m_nextCut[node]; cut != kNone; cut = m_nextCut[m_keys.Fail(cut)]) {
            const uint32_t index = m_keys.Pattern(cut);
            if (index < best && !skip(index) && RestFollows(text, i + 1, index, strings)) {
                best = index;
            }
        }
    }
    return best;
}

template <class Strings, class Found>
void SubstringIndex::ForEach(std::string_view text, const Strings& strings, const Found& found) const
{
    // A node whose fail links were walked once is not walked again: nested
    // strings ("a", "aa", "aaa" ...) in a long run of one byte cost each
    // node once, not once per byte.
    Seen walked;
    Seen cutFound;
    const auto wholeFrom = [&](Node node) {
        for (Node n = node; m_firstWhole[n] != kNone && walked.Insert(n); n = m_keys.Fail(n)) {
            const uint32_t index = m_keys.Pattern(n);
            if (index != kNone && !IsCut(index)) {
                found(index);
            }
            if (n == AhoCorasick::kRoot) {
                break;
            }
        }
    };
    wholeFrom(AhoCorasick::kRoot);
    Node node = AhoCorasick::kRoot;
    for (size_t i = 0; i < text.size(); ++i) {
        const Node before = node;
        node = m_keys.Step(node, static_cast<unsigned char>(text[i]));
        // A run of one byte stays on one node, walked already.
        if (node != before) {
            wholeFrom(node);
        }
        for (Node cut = m_nextCut[node]; cut != kNone; cut = m_nextCut[m_keys.Fail(cut)]) {
            const uint32_t index = m_keys.Pattern(cut);
            if (RestFollows(text, i + 1, index, strings) && cutFound.Insert(index)) {
                found(index);
            }
        }
    }
}
