#pragma once
// Clients whose mail is let through (table `white_listing_ip`). See
// IPListTable for matching, rendering and thread safety.

#include "database/IPListTable.h"

#include <string>

class WhiteListingIPTable : public IPListTable {
public:
    // The row template is what Search renders each row from; start-up and
    // the pipeline pass none.
    explicit WhiteListingIPTable(std::string rowTemplate = "");

    // The upgrade's rebuild of an older layout (see IPListTable::Migrate).
    void Migrate30();
};
