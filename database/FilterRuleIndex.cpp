#include "database/FilterRuleIndex.h"

#include "database/DatabaseSchema.h"
#include "database/FilterListItem.h"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using Node = AhoCorasick::Node;
constexpr uint32_t kNone = FilterRuleIndex::kNone;

enum class Place {
    kNever,    // can match no mail
    kWalked,   // tested in its place
    kIndexed,  // a text rule found by its lines
};

Place PlaceOf(const FilterListItem& rule)
{
    const int search = rule.GetSearchTypeId();
    if (search == static_cast<int>(FilterSearch::kRegularExpression)) {
        return Place::kWalked;
    }
    if (search != static_cast<int>(FilterSearch::kText)) {
        return Place::kNever;
    }
    const FilterValue& value = rule.GetPrepared();
    if (!FilterListItem::SearchedText(rule.GetEmailHeaderTypeId()) || value.LineCount() == 0) {
        return Place::kWalked;
    }
    for (size_t line = 0; line < value.LineCount(); ++line) {
        if (value.LineAt(line).empty()) {
            return Place::kNever;
        }
    }
    return Place::kIndexed;
}

// A rule is found by at most this many bytes of one of its lines (its key):
// longer keys would make the automaton's nodes their total length (100,000
// rules of 200 bytes, 20 million nodes), while a piece of this length
// already occurs in few texts. A rule whose key is a piece of a line is a
// candidate, tested whole.
constexpr size_t kKeyBytes = 32;
// A key this many rules share costs little more, when it occurs, than a
// key of its own: up to it, a longer key is preferred, since fewer texts
// hold it.
constexpr uint32_t kFewRules = 8;

// The pieces a rule may be found by, into pieces: each line of at most
// kKeyBytes whole, and of a longer line every piece of kKeyBytes that
// starts at a multiple of kKeyBytes, and its last one. Longest line first,
// each line's pieces in order: the first is the start of the longest.
void KeyPieces(const FilterValue& value, std::vector<std::string_view>& pieces)
{
    pieces.clear();
    for (size_t line = 0; line < value.LineCount(); ++line) {
        pieces.push_back(value.LineAt(line));
    }
    if (pieces.size() == 1 && pieces.front().size() <= kKeyBytes) {
        return;  // the common rule: one short line
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    const size_t lines = pieces.size();
    for (size_t line = 0; line < lines; ++line) {
        const std::string_view text = pieces[line];
        if (text.size() <= kKeyBytes) {
            pieces.push_back(text);
            continue;
        }
        for (size_t start = 0; start + kKeyBytes < text.size(); start += kKeyBytes) {
            pieces.push_back(text.substr(start, kKeyBytes));
        }
        pieces.push_back(text.substr(text.size() - kKeyBytes));
    }
    pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(lines));
}

// How many rules of one header type may be found by each piece, by the
// piece's hash: a collision only makes a piece look more shared.
class PieceCounts {
public:
    // Sorts pieces.
    void Add(std::vector<std::string_view>& pieces)
    {
        if (pieces.size() > 1) {
            std::sort(pieces.begin(), pieces.end());
            pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
        }
        for (const std::string_view piece : pieces) {
            m_hashes.push_back(std::hash<std::string_view>()(piece));
        }
    }

    void Done() { std::sort(m_hashes.begin(), m_hashes.end()); }

    [[nodiscard]] uint32_t Of(std::string_view piece) const
    {
        const auto [first, last] =
            std::equal_range(m_hashes.begin(), m_hashes.end(), std::hash<std::string_view>()(piece));
        return static_cast<uint32_t>(last - first);
    }

private:
    std::vector<size_t> m_hashes;
};

// The piece a rule is found by: one that few rules share, the longest of
// those, so that a start many rules have in common (a newsletter's
// greeting, a signature) never makes every one of them a candidate.
std::string_view KeyOf(const std::vector<std::string_view>& pieces, const PieceCounts& counts)
{
    std::string_view key = pieces.front();
    if (pieces.size() == 1) {
        return key;
    }
    uint32_t keyShared = std::max(counts.Of(key), kFewRules);
    for (const std::string_view piece : pieces) {
        const uint32_t shared = std::max(counts.Of(piece), kFewRules);
        if (shared < keyShared || (shared == keyShared && piece.size() > key.size())) {
            key = piece;
            keyShared = shared;
        }
    }
    return key;
}

}  // namespace

struct FilterRuleIndex::Entry {
    uint32_t rank;
    std::string_view line;  // the key: a line, or a piece of one
    bool testedWhole;       // a candidate when the key occurs, tested whole
};

struct FilterRuleIndex::Scan {
    uint32_t best = kNone;
    // Ranks of rules of several lines to test, a heap of the lowest first.
    std::vector<uint32_t> candidates;
    // Nodes of the header type in hand whose candidates were taken.
    std::unordered_set<Node> seen;
};

FilterRuleIndex::HeaderType FilterRuleIndex::BuildHeaderType(FilterFields::Text first, const std::vector<Entry>& entries)
{
    HeaderType type;
    type.first = first;
    type.second = FilterListItem::SecondText(first);
    type.firstRank = entries.front().rank;

    // The entries by line, each line's in rank order: one pass names the
    // distinct lines (the automaton's patterns, in byte order) and gives
    // each line its lowest one-line rule and its rules of several lines.
    std::vector<uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&entries](uint32_t a, uint32_t b) { return entries[a].line < entries[b].line; });
    std::vector<std::string_view> patterns;
    std::vector<uint32_t> oneLineRankOf;
    patterns.reserve(entries.size());
    oneLineRankOf.reserve(entries.size());
    type.keyRuleStart.reserve(entries.size() + 1);
    type.keyRuleStart.push_back(0);
    for (const uint32_t at : order) {
        const Entry& entry = entries[at];
        if (patterns.empty() || patterns.back() != entry.line) {
            patterns.push_back(entry.line);
            oneLineRankOf.push_back(kNone);
            type.keyRuleStart.push_back(type.keyRuleStart.back());
        }
        if (entry.testedWhole) {
            type.keyRuleRanks.push_back(entry.rank);
            ++type.keyRuleStart.back();
        } else if (oneLineRankOf.back() == kNone) {
            oneLineRankOf.back() = entry.rank;
        }
    }

    type.lines = AhoCorasick(patterns);
    const size_t nodes = type.lines.NodeCount();
    // Nodes come breadth first, so a node's fail link is filled before it.
    type.firstOneLineRank.assign(nodes, kNone);
    for (Node node = AhoCorasick::kRoot + 1; node < nodes; ++node) {
        const uint32_t pattern = type.lines.Pattern(node);
        const uint32_t own = pattern == kNone ? kNone : oneLineRankOf[pattern];
        type.firstOneLineRank[node] = std::min(own, type.firstOneLineRank[type.lines.Fail(node)]);
    }
    if (type.keyRuleRanks.empty()) {
        type.keyRuleStart = {};
    } else {
        type.nearestKeyNode.assign(nodes, kNone);
        for (Node node = AhoCorasick::kRoot + 1; node < nodes; ++node) {
            const uint32_t pattern = type.lines.Pattern(node);
            const bool keys = pattern != kNone && type.keyRuleStart[pattern] < type.keyRuleStart[pattern + 1];
            type.nearestKeyNode[node] = keys ? node : type.nearestKeyNode[type.lines.Fail(node)];
        }
    }
    return type;
}

FilterRuleIndex::FilterRuleIndex(const std::vector<const FilterListItem*>& rules)
{
    if (rules.size() >= kNone) {
        throw std::length_error("FilterRuleIndex: too many rules");
    }
    constexpr size_t kTexts = FilterFields::kTextCount;
    std::vector<Place> places;
    places.reserve(rules.size());
    std::array<size_t, kTexts> counts{};
    for (const FilterListItem* rule : rules) {
        places.push_back(PlaceOf(*rule));
        if (places.back() == Place::kIndexed) {
            ++counts[static_cast<size_t>(*FilterListItem::SearchedText(rule->GetEmailHeaderTypeId()))];
        }
    }
    // Per header type, how many rules share each piece.
    std::array<PieceCounts, kTexts> shared;
    std::vector<std::string_view> pieces;
    for (uint32_t rank = 0; rank < rules.size(); ++rank) {
        if (places[rank] == Place::kIndexed) {
            KeyPieces(rules[rank]->GetPrepared(), pieces);
            shared[static_cast<size_t>(*FilterListItem::SearchedText(rules[rank]->GetEmailHeaderTypeId()))].Add(pieces);
        }
    }
    for (PieceCounts& counts : shared) {
        counts.Done();
    }
    std::array<std::vector<Entry>, kTexts> entries;
    for (size_t text = 0; text < kTexts; ++text) {
        entries[text].reserve(counts[text]);
    }
    for (uint32_t rank = 0; rank < rules.size(); ++rank) {
        const FilterListItem& rule = *rules[rank];
        if (places[rank] == Place::kWalked) {
            m_walked.push_back(rank);
        } else if (places[rank] == Place::kIndexed) {
            const size_t first = static_cast<size_t>(*FilterListItem::SearchedText(rule.GetEmailHeaderTypeId()));
            const FilterValue& value = rule.GetPrepared();
            KeyPieces(value, pieces);
            const std::string_view key = KeyOf(pieces, shared[first]);
            // A rule of one line that is its key whole is decided by it.
            const bool decided = value.LineCount() == 1 && key.size() == value.LineAt(0).size();
            entries[first].push_back({rank, key, !decided});
        }
    }
    for (size_t text = 0; text < kTexts; ++text) {
        if (!entries[text].empty()) {
            m_types.push_back(BuildHeaderType(static_cast<FilterFields::Text>(text), entries[text]));
        }
    }
    std::sort(m_types.begin(), m_types.end(),
              [](const HeaderType& a, const HeaderType& b) { return a.firstRank < b.firstRank; });
}

uint32_t FilterRuleIndex::FirstMatch(FilterFields& fields, const Test& test) const
{
    Scan scan;
    size_t nextType = 0;
    size_t nextWalked = 0;
    for (;;) {
        const uint32_t type = nextType < m_types.size() ? m_types[nextType].firstRank : kNone;
        const uint32_t walked = nextWalked < m_walked.size() ? m_walked[nextWalked] : kNone;
        const uint32_t candidate = scan.candidates.empty() ? kNone : scan.candidates.front();
        const uint32_t next = std::min({type, walked, candidate});
        if (next >= scan.best) {
            return scan.best;
        }
        if (next == type) {
            ScanHeaderType(m_types[nextType++], fields, scan);
            continue;
        }
        if (next == walked) {
            ++nextWalked;
        } else {
            std::pop_heap(scan.candidates.begin(), scan.candidates.end(), std::greater<>());
            scan.candidates.pop_back();
        }
        // Every rule still to try comes after this one.
        if (test(next)) {
            return next;
        }
    }
}

void FilterRuleIndex::ScanHeaderType(const HeaderType& type, FilterFields& fields, Scan& scan)
{
    scan.seen.clear();
    ScanText(type, fields.Get(type.first), scan);
    // The second text is searched only where the first did not match, as a
    // rule does; a text equal to the first would find the same.
    if (type.second && scan.best > type.firstRank && !fields.Repeats(*type.second, type.first)) {
        ScanText(type, fields.Get(*type.second), scan);
    }
}

void FilterRuleIndex::ScanText(const HeaderType& type, std::string_view text, Scan& scan)
{
    Node node = AhoCorasick::kRoot;
    for (const char c : text) {
        if (scan.best <= type.firstRank) {
            return;  // no rule of this type comes earlier
        }
        node = type.lines.Step(node, static_cast<unsigned char>(c));
        scan.best = std::min(scan.best, type.firstOneLineRank[node]);
        if (type.nearestKeyNode.empty()) {
            continue;
        }
        // A node whose candidates were taken had its whole chain taken.
        for (Node out = type.nearestKeyNode[node]; out != kNone; out = type.nearestKeyNode[type.lines.Fail(out)]) {
            if (!scan.seen.insert(out).second) {
                break;
            }
            const uint32_t pattern = type.lines.Pattern(out);
            for (uint32_t i = type.keyRuleStart[pattern]; i < type.keyRuleStart[pattern + 1]; ++i) {
                scan.candidates.push_back(type.keyRuleRanks[i]);
                std::push_heap(scan.candidates.begin(), scan.candidates.end(), std::greater<>());
            }
        }
    }
}
