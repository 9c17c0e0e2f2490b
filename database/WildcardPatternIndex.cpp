#include "database/WildcardPatternIndex.h"

#include "framework/Wildcard.h"

#include <algorithm>
#include <unordered_map>

namespace {

constexpr char kAnyRun = '*';
constexpr char kAnyOne = '?';
constexpr std::string_view kWildcardBytes = "*?";

// The distinct runs without "*" or "?", in the order they stand.
std::vector<std::string_view> PiecesOf(std::string_view pattern)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start < pattern.size()) {
        const size_t end = std::min(pattern.find_first_of(kWildcardBytes, start), pattern.size());
        const std::string_view piece = pattern.substr(start, end - start);
        if (!piece.empty() && std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

bool LengthFirst(const std::pair<size_t, uint32_t>& entry, size_t length)
{
    return entry.first < length;
}

}  // namespace

WildcardPatternIndex::WildcardPatternIndex(const std::vector<std::string_view>& values)
{
    for (uint32_t rank = 0; rank < values.size(); ++rank) {
        if (values[rank].find_first_of(kWildcardBytes) != std::string_view::npos) {
            m_ranks.push_back(rank);
            m_bytes += values[rank];
            m_starts.push_back(m_bytes.size());
        }
    }
    IndexPieces(ChoosePieces());
    std::sort(m_exactLength.begin(), m_exactLength.end());
    m_exactLength.erase(std::unique(m_exactLength.begin(), m_exactLength.end(),
                                    [](const LengthRank& a, const LengthRank& b) { return a.first == b.first; }),
                        m_exactLength.end());
    std::sort(m_starred.begin(), m_starred.end());
    for (size_t i = 1; i < m_starred.size(); ++i) {
        m_starred[i].second = std::min(m_starred[i].second, m_starred[i - 1].second);
    }
}

// A lookup tests every pattern filed under a piece the text holds, so each
// pattern is filed under its piece that the fewest patterns hold (of those,
// the longest): many patterns of one domain are filed under their own
// local parts, not all under the domain they share. Patterns without a
// piece go to the length tables instead.
std::vector<WildcardPatternIndex::PieceOf> WildcardPatternIndex::ChoosePieces()
{
    std::unordered_map<std::string_view, uint32_t> holders;
    holders.reserve(m_ranks.size());
    for (uint32_t pattern = 0; pattern < m_ranks.size(); ++pattern) {
        for (const std::string_view piece : PiecesOf(PatternAt(pattern))) {
            ++holders[piece];
        }
    }
    std::vector<PieceOf> chosen;
    for (uint32_t pattern = 0; pattern < m_ranks.size(); ++pattern) {
        const std::vector<std::string_view> pieces = PiecesOf(PatternAt(pattern));
        if (pieces.empty()) {
            AddLiteralFree(PatternAt(pattern), m_ranks[pattern]);
            continue;
        }
        const auto rarer = [&holders](std::string_view a, std::string_view b) {
            const uint32_t aHolders = holders.at(a);
            const uint32_t bHolders = holders.at(b);
            return aHolders != bHolders ? aHolders < bHolders : a.size() > b.size();
        };
        chosen.emplace_back(*std::min_element(pieces.begin(), pieces.end(), rarer), pattern);
    }
    return chosen;
}

void WildcardPatternIndex::AddLiteralFree(std::string_view pattern, uint32_t rank)
{
    const auto anyOnes = static_cast<size_t>(std::count(pattern.begin(), pattern.end(), kAnyOne));
    if (pattern.find(kAnyRun) == std::string_view::npos) {
        m_exactLength.emplace_back(anyOnes, rank);
    } else {
        m_starred.emplace_back(anyOnes, rank);
    }
}

// Sorting puts a piece's patterns together, in rank order.
void WildcardPatternIndex::IndexPieces(std::vector<PieceOf> chosen)
{
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::string_view> distinct;
    for (const auto& [piece, pattern] : chosen) {
        if (distinct.empty() || distinct.back() != piece) {
            if (!distinct.empty()) {
                m_pieceStarts.push_back(static_cast<uint32_t>(m_piecePatterns.size()));
            }
            distinct.push_back(piece);
        }
        m_piecePatterns.push_back(pattern);
    }
    if (!distinct.empty()) {
        m_pieceStarts.push_back(static_cast<uint32_t>(m_piecePatterns.size()));
    }
    m_pieces = AhoCorasick(distinct);
    m_nextPiece.assign(m_pieces.NodeCount(), kNone);
    for (AhoCorasick::Node node = AhoCorasick::kRoot + 1; node < m_pieces.NodeCount(); ++node) {
        const AhoCorasick::Node fail = m_pieces.Fail(node);
        m_nextPiece[node] = m_pieces.Pattern(fail) != kNone ? fail : m_nextPiece[fail];
    }
}

uint32_t WildcardPatternIndex::FirstMatch(std::string_view text, uint32_t before) const
{
    const uint32_t best = std::min(before, FirstLiteralFree(text.size()));
    std::vector<uint32_t> candidates;
    for (const uint32_t piece : PiecesIn(text)) {
        for (uint32_t i = m_pieceStarts[piece]; i < m_pieceStarts[piece + 1]; ++i) {
            const uint32_t pattern = m_piecePatterns[i];
            if (m_ranks[pattern] >= best) {
                break;
            }
            candidates.push_back(pattern);
        }
    }
    // Patterns are kept in rank order, so the first that matches is the
    // answer.
    std::sort(candidates.begin(), candidates.end());
    for (const uint32_t pattern : candidates) {
        if (Wildcard::Match(PatternAt(pattern), text)) {
            return m_ranks[pattern];
        }
    }
    return best;
}

uint32_t WildcardPatternIndex::FirstLiteralFree(size_t textLength) const
{
    uint32_t first = kNone;
    const auto exact = std::lower_bound(m_exactLength.begin(), m_exactLength.end(), textLength, LengthFirst);
    if (exact != m_exactLength.end() && exact->first == textLength) {
        first = exact->second;
    }
    const auto longer = std::upper_bound(m_starred.begin(), m_starred.end(), textLength,
                                         [](size_t length, const LengthRank& entry) { return length < entry.first; });
    if (longer != m_starred.begin()) {
        first = std::min(first, std::prev(longer)->second);
    }
    return first;
}

// The distinct pieces that occur in the text, in piece order.
std::vector<uint32_t> WildcardPatternIndex::PiecesIn(std::string_view text) const
{
    std::vector<uint32_t> found;
    AhoCorasick::Node node = AhoCorasick::kRoot;
    for (const char c : text) {
        node = m_pieces.Step(node, static_cast<unsigned char>(c));
        AhoCorasick::Node spelled = m_pieces.Pattern(node) != kNone ? node : m_nextPiece[node];
        for (; spelled != kNone; spelled = m_nextPiece[spelled]) {
            found.push_back(m_pieces.Pattern(spelled));
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::string_view WildcardPatternIndex::PatternAt(uint32_t pattern) const
{
    return std::string_view(m_bytes).substr(m_starts[pattern], m_starts[pattern + 1] - m_starts[pattern]);
}
