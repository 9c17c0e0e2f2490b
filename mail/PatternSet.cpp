#include "mail/PatternSet.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace {

constexpr int kNone = -1;

}  // namespace

// Aho-Corasick automaton over a fixed, sorted list of non-empty patterns. A
// pattern's rank is its index in that list, so comparing ranks compares the
// patterns in byte order. Each state knows the smallest rank among the
// patterns that end there, so one pass over a text finds the smallest
// pattern occurring in it and the end of its first occurrence.
class PatternSet::Automaton {
public:
    struct Found {
        int rank;
        size_t end;  // one past the last byte of the first occurrence
    };

    // The patterns come sorted.
    explicit Automaton(std::vector<std::string> patterns) : m_patterns(std::move(patterns)) { Build(); }

    const std::vector<std::string>& Patterns() const { return m_patterns; }
    std::vector<std::string>& Patterns() { return m_patterns; }

    std::optional<Found> Find(std::string_view text) const
    {
        int state = 0;
        int best = kNone;
        size_t bestEnd = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            state = Step(state, static_cast<unsigned char>(text[i]));
            const int rank = m_smallest[state];
            if (rank != kNone && (best == kNone || rank < best)) {
                best = rank;
                bestEnd = i + 1;
                if (best == 0) {
                    break;  // nothing smaller can follow
                }
            }
        }
        if (best == kNone) {
            return std::nullopt;
        }
        return Found{best, bestEnd};
    }

private:
    static constexpr uint64_t kFreeSlot = ~uint64_t{0};

    static uint64_t EdgeKey(int node, unsigned char byte) { return (static_cast<uint64_t>(node) << 8) | byte; }

    size_t Slot(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift); }

    // Edges below the root live in one open-addressing table: a group is
    // rebuilt often while a mail declares boundaries, and a node-based map
    // would allocate once per byte of every pattern.
    int Edge(int node, unsigned char byte) const
    {
        if (node == 0) {
            return m_root[byte];
        }
        const uint64_t key = EdgeKey(node, byte);
        for (size_t slot = Slot(key);; slot = (slot + 1) & m_mask) {
            if (m_edgeKeys[slot] == key) {
                return m_edgeTargets[slot];
            }
            if (m_edgeKeys[slot] == kFreeSlot) {
                return kNone;
            }
        }
    }

    void AddEdge(int node, unsigned char byte, int target)
    {
        if (node == 0) {
            m_root[byte] = target;
            return;
        }
        const uint64_t key = EdgeKey(node, byte);
        size_t slot = Slot(key);
        while (m_edgeKeys[slot] != kFreeSlot) {
            slot = (slot + 1) & m_mask;
        }
        m_edgeKeys[slot] = key;
        m_edgeTargets[slot] = target;
    }

    int Step(int state, unsigned char byte) const
    {
        for (;;) {
            const int next = Edge(state, byte);
            if (next != kNone) {
                return next;
            }
            if (state == 0) {
                return 0;
            }
            state = m_fail[state];
        }
    }

    void Build()
    {
        size_t totalBytes = 0;
        size_t maxDepth = 0;
        for (const auto& pattern : m_patterns) {
            totalBytes += pattern.size();
            maxDepth = std::max(maxDepth, pattern.size());
        }
        // At most one edge per pattern byte; a table at most half full.
        size_t capacity = 16;
        m_shift = 60;
        while (capacity < 2 * totalBytes) {
            capacity *= 2;
            --m_shift;
        }
        m_mask = capacity - 1;
        m_edgeKeys.assign(capacity, kFreeSlot);
        m_edgeTargets.assign(capacity, kNone);
        m_root.fill(kNone);

        struct Node {
            int parent;
            uint32_t depth;
            unsigned char byte;
        };
        std::vector<Node> nodes;
        nodes.reserve(totalBytes + 1);
        nodes.push_back(Node{kNone, 0, 0});
        m_smallest.reserve(totalBytes + 1);
        m_smallest.assign(1, kNone);
        for (size_t rank = 0; rank < m_patterns.size(); ++rank) {
            int node = 0;
            for (char c : m_patterns[rank]) {
                const auto byte = static_cast<unsigned char>(c);
                int next = Edge(node, byte);
                if (next == kNone) {
                    next = static_cast<int>(nodes.size());
                    nodes.push_back(Node{node, nodes[node].depth + 1, byte});
                    m_smallest.push_back(kNone);
                    AddEdge(node, byte, next);
                }
                node = next;
            }
            if (m_smallest[node] == kNone) {
                m_smallest[node] = static_cast<int>(rank);
            }
        }

        // Failure links by rising depth: a node's link is shallower than the
        // node, so it is complete before the node needs it.
        std::vector<size_t> levelStart(maxDepth + 2, 0);
        for (size_t node = 1; node < nodes.size(); ++node) {
            ++levelStart[nodes[node].depth + 1];
        }
        for (size_t depth = 1; depth < levelStart.size(); ++depth) {
            levelStart[depth] += levelStart[depth - 1];
        }
        std::vector<int> byDepth(nodes.size() - 1);
        for (size_t node = 1; node < nodes.size(); ++node) {
            byDepth[levelStart[nodes[node].depth]++] = static_cast<int>(node);
        }
        m_fail.assign(nodes.size(), 0);
        for (int node : byDepth) {
            const int parent = nodes[node].parent;
            m_fail[node] = parent == 0 ? 0 : Step(m_fail[parent], nodes[node].byte);
            const int inherited = m_smallest[m_fail[node]];
            if (inherited != kNone && (m_smallest[node] == kNone || inherited < m_smallest[node])) {
                m_smallest[node] = inherited;
            }
        }
    }

    std::vector<std::string> m_patterns;
    std::array<int, 256> m_root{};
    std::vector<uint64_t> m_edgeKeys;
    std::vector<int> m_edgeTargets;
    size_t m_mask = 0;
    int m_shift = 60;
    std::vector<int> m_fail;
    std::vector<int> m_smallest;
};

PatternSet::PatternSet() = default;
PatternSet::~PatternSet() = default;
PatternSet::PatternSet(PatternSet&&) noexcept = default;
PatternSet& PatternSet::operator=(PatternSet&&) noexcept = default;

void PatternSet::Insert(std::string_view pattern)
{
    ++m_size;
    if (pattern.empty()) {
        m_hasEmpty = true;
        return;
    }
    std::vector<std::string> patterns{std::string(pattern)};
    // Merge equal-sized groups, like carries in a binary counter; each group
    // is sorted, so merging keeps the result sorted.
    while (!m_groups.empty() && m_groups.back()->Patterns().size() <= patterns.size()) {
        auto& last = m_groups.back()->Patterns();
        std::vector<std::string> merged;
        merged.reserve(patterns.size() + last.size());
        std::merge(std::make_move_iterator(patterns.begin()), std::make_move_iterator(patterns.end()),
                   std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()),
                   std::back_inserter(merged));
        patterns = std::move(merged);
        m_groups.pop_back();
    }
    m_groups.push_back(std::make_unique<Automaton>(std::move(patterns)));
}

std::optional<PatternSet::Hit> PatternSet::FindSmallest(std::string_view text) const
{
    if (m_hasEmpty) {
        return Hit{std::string_view(), 0};  // the empty text is smallest and occurs at once
    }
    std::optional<Hit> best;
    for (const auto& group : m_groups) {
        const auto found = group->Find(text);
        if (!found) {
            continue;
        }
        const std::string_view pattern = group->Patterns()[found->rank];
        if (!best || pattern < best->pattern) {
            best = Hit{pattern, found->end - pattern.size()};
        }
    }
    return best;
}
