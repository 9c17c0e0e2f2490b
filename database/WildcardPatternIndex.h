#pragma once
// The values of a list that hold "*" or "?", read as wildcard patterns and
// indexed so that a whole-text lookup tests only the patterns that can
// match: a pattern matches only texts that hold each of its literal pieces
// (its runs without "*" or "?"), so each pattern is filed under one piece
// and one pass of an automaton over the pieces names the candidates. Patterns without any literal byte are
// decided by the text's length alone. Candidates are then tested in value
// order, so the answer is the first matching value, as a walk would find.
//
// Thread safety: immutable after construction; safe for concurrent use.

#include "framework/AhoCorasick.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class WildcardPatternIndex {
public:
    static constexpr uint32_t kNone = AhoCorasick::kNone;

    WildcardPatternIndex() = default;
    // values: a list's values in value order, a value's rank being its
    // place there; only those that hold "*" or "?" are kept (copied).
    explicit WildcardPatternIndex(const std::vector<std::string_view>& values);

    // The lowest rank below `before` whose pattern matches the whole text
    // ("*" any run of bytes, "?" one byte, every other byte itself);
    // `before` when none does.
    [[nodiscard]] uint32_t FirstMatch(std::string_view text, uint32_t before) const;

private:
    // A length and the lowest rank of the literal-free patterns it decides.
    using LengthRank = std::pair<size_t, uint32_t>;
    // A piece and the pattern filed under it.
    using PieceOf = std::pair<std::string_view, uint32_t>;

    void AddLiteralFree(std::string_view pattern, uint32_t rank);
    [[nodiscard]] std::vector<PieceOf> ChoosePieces();
    void IndexPieces(std::vector<PieceOf> chosen);
    [[nodiscard]] uint32_t FirstLiteralFree(size_t textLength) const;
    [[nodiscard]] std::vector<uint32_t> PiecesIn(std::string_view text) const;
    [[nodiscard]] std::string_view PatternAt(uint32_t pattern) const;

    // The kept patterns end to end, in rank order: pattern p is
    // m_bytes[m_starts[p], m_starts[p + 1]) and has rank m_ranks[p].
    std::string m_bytes;
    std::vector<size_t> m_starts{0};
    std::vector<uint32_t> m_ranks;
    // Literal-free patterns without "*" match texts of exactly their
    // length; with "*", texts of at least their count of "?". Both sorted
    // by length; m_starred's ranks are the lowest up to that length.
    std::vector<LengthRank> m_exactLength;
    std::vector<LengthRank> m_starred;
    // The distinct pieces patterns are filed under; the patterns of piece i (in rank order)
    // are m_piecePatterns[m_pieceStarts[i], m_pieceStarts[i + 1]).
    AhoCorasick m_pieces;
    std::vector<uint32_t> m_pieceStarts{0};
    std::vector<uint32_t> m_piecePatterns;
    // Per node of m_pieces: the nearest node down its fail links (itself
    // excluded) that spells a piece, kNone when none does.
    std::vector<AhoCorasick::Node> m_nextPiece{kNone};
};
