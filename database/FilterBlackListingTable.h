#pragma once
// The custom black rules (table `filter_black_listing`): a mail that one
// matches is quarantined, with the rule's description as the reason. An
// empty text is searched like any other, so a rule with an empty value
// matches every mail. See CustomFilterTable for the rule list and thread
// safety.

#include "database/CustomFilterTable.h"
#include "database/FilterBlackListItem.h"

#include <string>

class FilterBlackListingTable : public CustomFilterTable<FilterBlackListItem> {
public:
    FilterBlackListingTable();

    // The text test of search type 1: every line of the value occurs in the
    // text.
    [[nodiscard]] static bool MatchText(const std::string& value, const std::string& text);
    // The regular-expression test of search type 2: every line of the value
    // is found in some line of the text.
    [[nodiscard]] static bool MatchRegex(const std::string& value, const std::string& text);
};
