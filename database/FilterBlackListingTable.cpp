#include "database/FilterBlackListingTable.h"

#include "database/ByteMask.h"
#include "database/DatabaseSchema.h"

namespace {

using Table = FilterBlackListingTable;

ListCache<Table::Rules>& RuleCache()
{
    static ListCache<Table::Rules> list;
    return list;
}

constexpr Table::Definition kDefinition{
    "FilterBlackListingTable", "filter_black_listing", "filter_black_id",
    "select filter_black_id, email_header_type_id, search_type_id, description, value "
    "from filter_black_listing;"};

// A rule of the given search type whose value is the given text.
FilterBlackListItem Rule(const std::string& value, FilterSearch search)
{
    return FilterBlackListItem(0, static_cast<int>(FilterField::kAllFields), static_cast<int>(search), "", value);
}

}  // namespace

FilterBlackListingTable::FilterBlackListingTable() : CustomFilterTable(kDefinition, RuleCache()) {}

bool FilterBlackListingTable::MatchText(const std::string& value, const std::string& text)
{
    return Rule(value, FilterSearch::kText).MatchesText(text, ByteMaskOf(text));
}

bool FilterBlackListingTable::MatchRegex(const std::string& value, const std::string& text)
{
    return Rule(value, FilterSearch::kRegularExpression).MatchesText(text, ByteMaskOf(text));
}
