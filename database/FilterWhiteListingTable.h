#pragma once
// The custom white rules (table `filter_white_listing`): a mail that one
// matches is let through. No rule matches an empty text, so a rule with an
// empty value matches every mail whose searched text is not empty. See
// CustomFilterTable, the class of both custom filter tables.

#include "database/CustomFilterTable.h"
#include "database/FilterWhiteListItem.h"

using FilterWhiteListingTable = CustomFilterTable<FilterWhiteListItem>;
