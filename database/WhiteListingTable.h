#pragma once
// The white list of sender addresses and address patterns (table
// `white_listing`): a mail from such a sender is let through. Pages write
// group 7; the seeded vendor row of group 5 is found but never changed
// through this class. See ValueListTable for lookups and thread safety.

#include "database/ValueListTable.h"

class WhiteListingTable : public ValueListTable {
public:
    WhiteListingTable();
};
