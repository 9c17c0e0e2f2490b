#include "framework/SubstringIndex.h"

#include <algorithm>
#include <stdexcept>

namespace {

size_t CommonPrefix(std::string_view a, std::string_view b)
{
    const size_t limit = std::min(a.size(), b.size());
    size_t length = 0;
    while (length < limit && a[length] == b[length]) {
        ++length;
    }
    return length;
}

}  // namespace

SubstringIndex::SubstringIndex() : m_firstWhole{kNone}, m_nextCut{kNone}
{
}

// In byte order a string shares its longest prefix with a neighbour; one
// byte more sets it apart from every other string. Keys keep the strings'
// order, and no two are equal.
SubstringIndex::SubstringIndex(const std::vector<std::string_view>& strings)
{
    if (strings.size() >= kCut) {
        throw std::length_error("SubstringIndex: too many strings");
    }
    std::vector<std::string_view> keys;
    keys.reserve(strings.size());
    m_keyOf.reserve(strings.size());
    size_t previous = 0;
    for (size_t i = 0; i < strings.size(); ++i) {
        const size_t next = i + 1 < strings.size() ? CommonPrefix(strings[i], strings[i + 1]) : 0;
        const size_t key = std::min(strings[i].size(), std::max(previous, next) + 1);
        if (strings[i].size() >= kCut) {
            throw std::length_error("SubstringIndex: a string is too long");
        }
        keys.push_back(strings[i].substr(0, key));
        m_keyOf.push_back(static_cast<uint32_t>(key) | (key < strings[i].size() ? kCut : 0));
        previous = next;
    }
    m_keys = AhoCorasick(keys);
    m_firstWhole.assign(m_keys.NodeCount(), kNone);
    m_nextCut.assign(m_keys.NodeCount(), kNone);
    const uint32_t rootString = m_keys.Pattern(AhoCorasick::kRoot);
    m_firstWhole[AhoCorasick::kRoot] = rootString;
    // Nodes are numbered breadth first: a fail link is always done before.
    for (Node node = AhoCorasick::kRoot + 1; node < m_keys.NodeCount(); ++node) {
        const Node fail = m_keys.Fail(node);
        const uint32_t index = m_keys.Pattern(node);
        const bool cut = index != kNone && IsCut(index);
        m_firstWhole[node] = index != kNone && !cut ? std::min(index, m_firstWhole[fail]) : m_firstWhole[fail];
        m_nextCut[node] = cut ? node : m_nextCut[fail];
    }
}

bool SubstringIndex::Seen::Insert(uint32_t number)
{
    if (2 * (m_count + 1) > Slots()) {
        Grow();
    }
    constexpr uint32_t kSpread = 0x9E3779B1U;
    uint32_t* table = Table();
    const size_t mask = Slots() - 1;
    for (size_t slot = (number * kSpread) & mask;; slot = (slot + 1) & mask) {
        if (table[slot] == number) {
            return false;
        }
        if (table[slot] == kNone) {
            table[slot] = number;
            ++m_count;
            return true;
        }
    }
}

void SubstringIndex::Seen::Grow()
{
    std::vector<uint32_t> larger(2 * Slots(), kNone);
    const size_t mask = larger.size() - 1;
    constexpr uint32_t kSpread = 0x9E3779B1U;
    const uint32_t* table = Table();
    for (size_t i = 0; i < Slots(); ++i) {
        if (table[i] == kNone) {
            continue;
        }
        size_t slot = (table[i] * kSpread) & mask;
        while (larger[slot] != kNone) {
            slot = (slot + 1) & mask;
        }
        larger[slot] = table[i];
    }
    m_large = std::move(larger);
}
