#pragma once
// The custom white rules (table `filter_white_listing`): a mail that one
// matches is let through. No rule matches an empty text, so a rule with an
// empty value matches every mail whose searched text is not empty. See
// CustomFilterTable for the rule list and thread safety.

#include "database/CustomFilterTable.h"
#include "database/FilterWhiteListItem.h"

#include <string>

class FilterWhiteListingTable : public CustomFilterTable<FilterWhiteListItem> {
public:
    FilterWhiteListingTable();

    // The text test of search type 1: every line of the value occurs in the
    // text.
    [[nodiscard]] static bool MatchText(const std::string& value, const std::string& text);
    // The regular-expression test of search type 2: every line of the value
    // is found in some line of the text.
    [[nodiscard]] static bool MatchRegex(const std::string& value, const std::string& text);
};
