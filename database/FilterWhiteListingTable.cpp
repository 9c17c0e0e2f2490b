#include "database/FilterWhiteListingTable.h"

#include "database/ByteMask.h"
#include "database/DatabaseSchema.h"

namespace {

using Table = FilterWhiteListingTable;

ListCache<Table::Rules>& RuleCache()
{
    static ListCache<Table::Rules> list;
    return list;
}

constexpr Table::Definition kDefinition{
    "FilterWhiteListingTable", "filter_white_listing", "filter_white_id",
    "select filter_white_id, email_header_type_id, search_type_id, description, value "
    "from filter_white_listing;"};

// A rule of the given search type whose value is the given text.
FilterWhiteListItem Rule(const std::string& value, FilterSearch search)
{
    return FilterWhiteListItem(0, static_cast<int>(FilterField::kAllFields), static_cast<int>(search), "", value);
}

}  // namespace

FilterWhiteListingTable::FilterWhiteListingTable() : CustomFilterTable(kDefinition, RuleCache()) {}

bool FilterWhiteListingTable::MatchText(const std::string& value, const std::string& text)
{
    return Rule(value, FilterSearch::kText).MatchesText(text, ByteMaskOf(text));
}

bool FilterWhiteListingTable::MatchRegex(const std::string& value, const std::string& text)
{
    return Rule(value, FilterSearch::kRegularExpression).MatchesText(text, ByteMaskOf(text));
}
