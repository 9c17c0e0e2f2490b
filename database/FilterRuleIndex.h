#pragma once
// An index over one custom filter table's rules (in rule order) that finds
// the first rule matching a mail, as a walk of every rule would, in time
// that depends on the mail's texts and on the rules they could match, not
// on how many rules there are.
//
// Text rules (each line of the value must occur in the searched text) are
// indexed per header type by one key each: a line, or a piece of a line
// longer than the automaton keeps. An automaton over the keys reads the
// type's texts once. A rule of one short line is decided by it; any other
// is a candidate when its key occurs, and is then tested whole. The key is
// one that few of the type's rules share (the longest of those), so that a
// start that many long rules have in common costs a text holding it no
// test of each of them. Every other rule that can match (regular
// expressions, a value without lines, a header type that searches an empty
// text) is tested in its place in rule order; rules that can never match
// (another search type, an empty line in a text value) are left out. The
// texts of a header type are fetched when the walk would reach its first
// rule, and none once an earlier rule matched.
//
// Thread safety: immutable after construction; safe for concurrent use.

#include "database/FilterFields.h"
#include "framework/AhoCorasick.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class FilterListItem;

class FilterRuleIndex {
public:
    static constexpr uint32_t kNone = AhoCorasick::kNone;

    // Tests the rule of this rank against the mail as the walk does.
    using Test = std::function<bool(uint32_t rank)>;

    // An index of no rules.
    FilterRuleIndex() = default;
    // The rules in rule order; they need live only through the constructor.
    explicit FilterRuleIndex(const std::vector<const FilterListItem*>& rules);

    // The rank of the first rule, in rule order, that matches the mail whose
    // texts fields fetches; kNone when none does. test is called, in rank
    // order, for the rules the index does not decide itself. What a fetch
    // or test throws passes.
    [[nodiscard]] uint32_t FirstMatch(FilterFields& fields, const Test& test) const;

private:
    struct HeaderType;
    struct Entry;
    struct Scan;

    // One header type's part of the index, from its rules in rank order.
    [[nodiscard]] static HeaderType BuildHeaderType(FilterFields::Text first, const std::vector<Entry>& entries);
    // Reads the header type's texts: lowers the scan's best to the first
    // one-line rule found, and takes as candidates the rules tested whole
    // whose key occurs.
    static void ScanHeaderType(const HeaderType& type, FilterFields& fields, Scan& scan);
    static void ScanText(const HeaderType& type, std::string_view text, Scan& scan);

    // By the rank of their first rule.
    std::vector<HeaderType> m_types;
    // The ranks of the rules tested in their place, ascending.
    std::vector<uint32_t> m_walked;
};

// One header type's indexed rules: the automaton over their lines and what
// each node tells.
struct FilterRuleIndex::HeaderType {
    FilterFields::Text first = FilterFields::Text::kRaw;
    std::optional<FilterFields::Text> second;
    uint32_t firstRank = kNone;
    AhoCorasick lines;
    // Per node: the lowest rank of the one-line rules whose line ends the
    // node's text.
    std::vector<uint32_t> firstOneLineRank;
    // The rules tested whole when their key occurs (several lines, or a
    // line cut), all three empty when the type has none.
    // Per node: the nearest node on its fail chain, itself included, whose
    // line is the key of such rules; kNone when none.
    std::vector<AhoCorasick::Node> nearestKeyNode;
    // Their ranks by their key's pattern index p, in rank order:
    // keyRuleRanks[keyRuleStart[p], keyRuleStart[p + 1]).
    std::vector<uint32_t> keyRuleStart;
    std::vector<uint32_t> keyRuleRanks;
};
