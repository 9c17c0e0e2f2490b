#include "framework/AhoCorasick.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Children lists up to this length are scanned; longer ones are halved.
constexpr uint32_t kScannedChildren = 8;

// The patterns that share one node's text, as indexes into the list.
struct Range {
    uint32_t begin;
    uint32_t end;
};

[[noreturn]] void ThrowUnordered()
{
    throw std::invalid_argument("AhoCorasick: the patterns are not distinct and in byte order");
}

}  // namespace

AhoCorasick::AhoCorasick() : m_firstChild{1, 1}, m_label{0}, m_fail{kRoot}, m_pattern{kNone}
{
}

// Built breadth first from the sorted list: the patterns below a node are
// one run of the list, and their bytes at the node's depth split that run
// into the runs of its children, already in byte order. So each level is
// one pass over the runs, and a node's children get consecutive numbers.
AhoCorasick::AhoCorasick(const std::vector<std::string_view>& patterns)
{
    if (patterns.size() >= kNone) {
        throw std::length_error("AhoCorasick: too many patterns");
    }
    std::vector<Range> level{{0, static_cast<uint32_t>(patterns.size())}};
    m_label.push_back(0);
    for (size_t depth = 0; !level.empty(); ++depth) {
        std::vector<Range> next;
        for (auto [begin, end] : level) {
            const Node node = static_cast<Node>(m_firstChild.size());
            m_firstChild.push_back(static_cast<Node>(m_label.size()));
            m_pattern.push_back(kNone);
            if (begin < end && patterns[begin].size() == depth) {
                m_pattern[node] = begin++;
            }
            int previous = -1;
            while (begin < end) {
                if (patterns[begin].size() <= depth) {
                    ThrowUnordered();
                }
                const auto byte = static_cast<unsigned char>(patterns[begin][depth]);
                if (byte <= previous) {
                    ThrowUnordered();
                }
                uint32_t groupEnd = begin + 1;
                while (groupEnd < end && patterns[groupEnd].size() > depth &&
                       static_cast<unsigned char>(patterns[groupEnd][depth]) == byte) {
                    ++groupEnd;
                }
                if (m_label.size() >= kNone) {
                    throw std::length_error("AhoCorasick: too many nodes");
                }
                m_label.push_back(byte);
                next.push_back({begin, groupEnd});
                previous = byte;
                begin = groupEnd;
            }
        }
        level = std::move(next);
    }
    m_firstChild.push_back(static_cast<Node>(m_label.size()));
    for (Node child = m_firstChild[kRoot]; child < m_firstChild[kRoot + 1]; ++child) {
        m_rootChildren[m_label[child]] = child;
    }
    ComputeFailLinks();
}

AhoCorasick::Node AhoCorasick::Child(Node node, unsigned char byte) const
{
    const Node first = m_firstChild[node];
    const Node last = m_firstChild[node + 1];
    if (last - first <= kScannedChildren) {
        for (Node child = first; child < last; ++child) {
            if (m_label[child] == byte) {
                return child;
            }
        }
        return kNone;
    }
    const auto begin = m_label.begin() + first;
    const auto found = std::lower_bound(begin, m_label.begin() + last, byte);
    return found != m_label.begin() + last && *found == byte ? first + static_cast<Node>(found - begin) : kNone;
}

// In node order, every fail link a step needs belongs to a shallower node
// and is already set.
void AhoCorasick::ComputeFailLinks()
{
    m_fail.assign(m_label.size(), kRoot);
    for (Node node = kRoot + 1; node < m_label.size(); ++node) {
        for (Node child = m_firstChild[node]; child < m_firstChild[node + 1]; ++child) {
            m_fail[child] = Step(m_fail[node], m_label[child]);
        }
    }
}
