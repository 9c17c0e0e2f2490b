#include "database/WildcardPatternIndex.h"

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

bool IsPattern(std::string_view value)
{
    return value.find_first_of(kWildcardBytes) != std::string_view::npos;
}

}  // namespace

// A lookup tests every pattern filed under a piece the text holds, so each
// pattern is filed under its piece that the fewest patterns hold (of those,
// the longest): many patterns of one domain are filed under their own
// local parts, not all under the domain they share. Patterns without a
// piece go to the length tables instead.
WildcardPatternIndex::WildcardPatternIndex(const std::vector<std::string_view>& values)
{
    std::unordered_map<std::string_view, uint32_t> holders;
    for (const std::string_view value : values) {
        if (IsPattern(value)) {
            for (const std::string_view piece : PiecesOf(value)) {
                ++holders[piece];
            }
        }
    }
    std::vector<std::pair<std::string_view, uint32_t>> chosen;
    for (uint32_t rank = 0; rank < values.size(); ++rank) {
        if (!IsPattern(values[rank])) {
            continue;
        }
        const std::vector<std::string_view> pieces = PiecesOf(values[rank]);
        if (pieces.empty()) {
            AddLiteralFree(values[rank], rank);
            continue;
        }
        const auto rarer = [&holders](std::string_view a, std::string_view b) {
            const uint32_t aHolders = holders.at(a);
            const uint32_t bHolders = holders.at(b);
            return aHolders != bHolders ? aHolders < bHolders : a.size() > b.size();
        };
        chosen.emplace_back(*std::min_element(pieces.begin(), pieces.end(), rarer), rank);
    }
    holders = {};
    IndexPieces(std::move(chosen), values);
    SortLiteralFree();
}

void WildcardPatternIndex::AddLiteralFree(std::string_view pattern, uint32_t rank)
{
    const auto anyOnes = static_cast<uint32_t>(std::count(pattern.begin(), pattern.end(), kAnyOne));
    if (pattern.find(kAnyRun) == std::string_view::npos) {
        m_exactLength.emplace_back(anyOnes, rank);
    } else {
        m_starred.emplace_back(anyOnes, rank);
    }
}

void WildcardPatternIndex::SortLiteralFree()
{
    std::sort(m_exactLength.begin(), m_exactLength.end());
    // m_starred is in rank order already, as the values came.
    std::vector<CountRank> byCount = m_starred;
    std::sort(byCount.begin(), byCount.end());
    for (const CountRank& entry : byCount) {
        if (!m_starredFirst.empty() && m_starredFirst.back().first == entry.first) {
            continue;
        }
        const uint32_t lowest =
            m_starredFirst.empty() ? entry.second : std::min(entry.second, m_starredFirst.back().second);
        m_starredFirst.emplace_back(entry.first, lowest);
    }
}

// Sorting puts a piece's patterns together, in rank order; a piece is kept
// as the place of its first holder.
void WildcardPatternIndex::IndexPieces(std::vector<std::pair<std::string_view, uint32_t>> chosen,
                                       const std::vector<std::string_view>& values)
{
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::string_view> distinct;
    for (const auto& [piece, rank] : chosen) {
        if (distinct.empty() || distinct.back() != piece) {
            if (!distinct.empty()) {
                m_pieceStarts.push_back(static_cast<uint32_t>(m_pieceRanks.size()));
            }
            distinct.push_back(piece);
            const auto offset = static_cast<uint32_t>(piece.data() - values[rank].data());
            m_piecePlaces.push_back({rank, offset, static_cast<uint32_t>(piece.size())});
        }
        m_pieceRanks.push_back(rank);
    }
    if (!distinct.empty()) {
        m_pieceStarts.push_back(static_cast<uint32_t>(m_pieceRanks.size()));
    }
    m_pieces = SubstringIndex(distinct);
}
