#pragma once
// A multi-pattern automaton over bytes: one pass over a text finds every
// pattern that occurs in it, in time that depends on the text and on what
// it holds, not on how many patterns there are. Each node spells one
// distinct prefix of the patterns; stepping through the text keeps the
// node of the longest such prefix that ends at the current byte, and the
// chain of fail links from there reaches every other one, down to the
// root (the empty prefix).
//
// Nodes are numbered breadth first, so a node's fail link always has a
// smaller number: a caller that derives a value per node from its fail
// link's value fills it in one pass in node order.
//
// Thread safety: immutable after construction; safe for concurrent use.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class AhoCorasick {
public:
    using Node = uint32_t;
    static constexpr Node kRoot = 0;
    // The pattern of a node that spells none; also the most nodes and
    // patterns an automaton holds.
    static constexpr uint32_t kNone = UINT32_MAX;

    // An automaton of the root alone: no pattern.
    AhoCorasick();
    // The patterns must be distinct and in byte order (as std::string
    // compares them); they need live only through the constructor.
    // Throws std::invalid_argument when they are not, and std::length_error
    // past kNone nodes.
    explicit AhoCorasick(const std::vector<std::string_view>& patterns);

    // The node after reading byte from node.
    [[nodiscard]] Node Step(Node node, unsigned char byte) const
    {
        while (node != kRoot) {
            if (const Node child = Child(node, byte); child != kNone) {
                return child;
            }
            node = m_fail[node];
        }
        return m_rootChildren[byte];
    }

    // The node of the longest proper suffix of node's text that is a node;
    // the root's is the root.
    [[nodiscard]] Node Fail(Node node) const { return m_fail[node]; }
    // The index of the pattern that node spells, kNone when it spells none.
    [[nodiscard]] uint32_t Pattern(Node node) const { return m_pattern[node]; }
    [[nodiscard]] size_t NodeCount() const { return m_fail.size(); }

private:
    // The child of a node other than the root along byte; kNone when none.
    [[nodiscard]] Node Child(Node node, unsigned char byte) const;
    void ComputeFailLinks();

    // Children of node n are the nodes m_firstChild[n] .. m_firstChild[n + 1],
    // in byte order; m_label is the byte that leads to each node.
    std::vector<Node> m_firstChild;
    std::vector<unsigned char> m_label;
    std::vector<Node> m_fail;
    std::vector<uint32_t> m_pattern;
    // The root's children by byte (kRoot for none): the text's every byte
    // that no longer continues a prefix lands here.
    std::array<Node, 256> m_rootChildren{};
};
