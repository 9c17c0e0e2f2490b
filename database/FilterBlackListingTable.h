#pragma once
// The custom black rules (table `filter_black_listing`): a mail that one
// matches is quarantined, with the rule's description as the reason. An
// empty text is searched like any other, so a rule with an empty value
// matches every mail. See CustomFilterTable, the class of both custom
// filter tables.

#include "database/CustomFilterTable.h"
#include "database/FilterBlackListItem.h"

using FilterBlackListingTable = CustomFilterTable<FilterBlackListItem>;
