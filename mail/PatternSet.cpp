#include "mail/PatternSet.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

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

    explicit Automaton(std::vector<std::string> patterns) : m_patterns(std::move(patterns))
    {
        std::sort(m_patterns.begin(), m_patterns.end());
        m_root.fill(kNone);
        Build();
    }

    const std::vector<std::string>& Patterns() const { return m_patterns; }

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
    static uint64_t EdgeKey(int node, unsigned char byte) { return (static_cast<uint64_t>(node) << 8) | byte; }

    int Edge(int node, unsigned char byte) const
    {
        if (node == 0) {
            return m_root[byte];
        }
        const auto found = m_edges.find(EdgeKey(node, byte));
        return found == m_edges.end() ? kNone : found->second;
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

    int AddNode(int parent, unsigned char byte, std::vector<int>& parents, std::vector<unsigned char>& bytes,
                std::vector<size_t>& depths)
    {
        const int node = static_cast<int>(parents.size());
        parents.push_back(parent);
        bytes.push_back(byte);
        depths.push_back(depths[parent] + 1);
        m_smallest.push_back(kNone);
        if (parent == 0) {
            m_root[byte] = node;
        } else {
            m_edges.emplace(EdgeKey(parent, byte), node);
        }
        return node;
    }

    void Build()
    {
        std::vector<int> parents{kNone};
        std::vector<unsigned char> bytes{0};
        std::vector<size_t> depths{0};
        m_smallest.assign(1, kNone);
        size_t maxDepth = 0;
        for (size_t rank = 0; rank < m_patterns.size(); ++rank) {
            int node = 0;
            for (char c : m_patterns[rank]) {
                const auto byte = static_cast<unsigned char>(c);
                const int next = Edge(node, byte);
                node = next != kNone ? next : AddNode(node, byte, parents, bytes, depths);
            }
            if (m_smallest[node] == kNone) {
                m_smallest[node] = static_cast<int>(rank);
            }
            maxDepth = std::max(maxDepth, m_patterns[rank].size());
        }

        // Failure links by rising depth: a node's link is shallower than the
        // node, so it is complete before the node needs it.
        std::vector<std::vector<int>> byDepth(maxDepth + 1);
        for (size_t node = 1; node < parents.size(); ++node) {
            byDepth[depths[node]].push_back(static_cast<int>(node));
        }
        m_fail.assign(parents.size(), 0);
        for (const auto& level : byDepth) {
            for (int node : level) {
                const int parent = parents[node];
                m_fail[node] = parent == 0 ? 0 : Step(m_fail[parent], bytes[node]);
                const int inherited = m_smallest[m_fail[node]];
                if (inherited != kNone && (m_smallest[node] == kNone || inherited < m_smallest[node])) {
                    m_smallest[node] = inherited;
                }
            }
        }
    }

    std::vector<std::string> m_patterns;
    std::array<int, 256> m_root{};
    std::unordered_map<uint64_t, int> m_edges;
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
    // Merge equal-sized groups, like carries in a binary counter.
    while (!m_groups.empty() && m_groups.back()->Patterns().size() <= patterns.size()) {
        const auto& last = m_groups.back()->Patterns();
        patterns.insert(patterns.end(), last.begin(), last.end());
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
