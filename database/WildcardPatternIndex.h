#pragma once
// The values of a list that hold "*" or "?", read as wildcard patterns and
// indexed so that a whole-text lookup tests only the patterns that can
// match: a pattern matches only texts that hold each of its literal pieces
// (its runs without "*" or "?"), so each pattern is filed under one piece
// and one pass over the text (SubstringIndex) names the pieces it holds,
// each once however often it occurs. Patterns without any literal byte are
// decided by the text's length alone. Candidates are then tested in value
// order, so the answer is the first matching value, as a walk would find;
// a lookup tests no pattern a walk would not, and finds each piece once.
//
// The index keeps ranks and places, not bytes: each lookup is handed the
// list's values back (Values).
//
// Thread safety: immutable after construction; safe for concurrent use.

#include "framework/AhoCorasick.h"
#include "framework/SubstringIndex.h"
#include "framework/Wildcard.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

class WildcardPatternIndex {
public:
    static constexpr uint32_t kNone = AhoCorasick::kNone;

    // A list's values end to end in rank order: the value of rank r is
    // bytes[starts[r], starts[r + 1]).
    struct Values {
        std::string_view bytes;
        const uint32_t* starts = nullptr;

        [[nodiscard]] std::string_view operator()(uint32_t rank) const
        {
            return bytes.substr(starts[rank], starts[rank + 1] - starts[rank]);
        }
    };

    WildcardPatternIndex() = default;
    // values: a list's values in value order, a value's rank being its
    // place there; only those that hold "*" or "?" are indexed.
    explicit WildcardPatternIndex(const std::vector<std::string_view>& values);

    // The lowest rank below `before` whose pattern matches the whole text
    // ("*" any run of bytes, "?" one byte, every other byte itself) and
    // that skip(rank) does not refuse; `before` when none does.
    template <class Skip>
    [[nodiscard]] uint32_t FirstMatch(std::string_view text, uint32_t before, const Values& values,
                                      const Skip& skip) const;

private:
    // A count of "?" and the rank of a literal-free pattern.
    using CountRank = std::pair<uint32_t, uint32_t>;
    // Where a piece stands: inside the value of a rank.
    struct PiecePlace {
        uint32_t rank;
        uint32_t offset;
        uint32_t length;
    };

    void AddLiteralFree(std::string_view pattern, uint32_t rank);
    void IndexPieces(std::vector<std::pair<std::string_view, uint32_t>> chosen,
                     const std::vector<std::string_view>& values);
    void SortLiteralFree();
    template <class Skip>
    [[nodiscard]] uint32_t FirstLiteralFree(size_t textLength, uint32_t before, const Skip& skip) const;

    // Literal-free patterns without "*" match texts of exactly their count
    // of "?", sorted by (count, rank). With "*", texts of at least their
    // count: m_starred by rank, m_starredFirst by count with the lowest
    // rank up to that count.
    std::vector<CountRank> m_exactLength;
    std::vector<CountRank> m_starred;
    std::vector<CountRank> m_starredFirst;
    // The distinct pieces patterns are filed under, in byte order; the
    // ranks of piece i (ascending) are m_pieceRanks[m_pieceStarts[i],
    // m_pieceStarts[i + 1]).
    SubstringIndex m_pieces;
    std::vector<PiecePlace> m_piecePlaces;
    std::vector<uint32_t> m_pieceStarts{0};
    std::vector<uint32_t> m_pieceRanks;
};

template <class Skip>
uint32_t WildcardPatternIndex::FirstLiteralFree(size_t textLength, uint32_t before, const Skip& skip) const
{
    uint32_t first = before;
    const auto length = static_cast<uint32_t>(std::min<size_t>(textLength, kNone));
    const auto exact = std::lower_bound(m_exactLength.begin(), m_exactLength.end(), CountRank{length, 0});
    for (auto it = exact; it != m_exactLength.end() && it->first == length && it->second < first; ++it) {
        if (!skip(it->second)) {
            first = it->second;
            break;
        }
    }
    const auto longer = std::upper_bound(m_starredFirst.begin(), m_starredFirst.end(), textLength,
                                         [](size_t length, const CountRank& entry) { return length < entry.first; });
    if (longer == m_starredFirst.begin() || std::prev(longer)->second >= first) {
        return first;
    }
    // The lowest starred one that fits the length, unless it is skipped:
    // then the next ones in rank order.
    if (!skip(std::prev(longer)->second)) {
        return std::prev(longer)->second;
    }
    for (const auto& [anyOnes, rank] : m_starred) {
        if (rank >= first) {
            break;
        }
        if (anyOnes <= textLength && !skip(rank)) {
            return rank;
        }
    }
    return first;
}

template <class Skip>
uint32_t WildcardPatternIndex::FirstMatch(std::string_view text, uint32_t before, const Values& values,
                                          const Skip& skip) const
{
    const uint32_t best = FirstLiteralFree(text.size(), before, skip);
    std::vector<uint32_t> candidates;
    const auto pieceAt = [&](uint32_t piece) {
        const PiecePlace& place = m_piecePlaces[piece];
        return values(place.rank).substr(place.offset, place.length);
    };
    m_pieces.ForEach(text, pieceAt, [&](uint32_t piece) {
        for (uint32_t i = m_pieceStarts[piece]; i < m_pieceStarts[piece + 1] && m_pieceRanks[i] < best; ++i) {
            if (!skip(m_pieceRanks[i])) {
                candidates.push_back(m_pieceRanks[i]);
            }
        }
    });
    // Tested in rank order, so the first that matches is the answer.
    std::sort(candidates.begin(), candidates.end());
    for (const uint32_t rank : candidates) {
        if (Wildcard::Match(values(rank), text)) {
            return rank;
        }
    }
    return best;
}
