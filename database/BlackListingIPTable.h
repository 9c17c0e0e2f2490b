#pragma once
// Clients whose mail is quarantined (table `black_listing_ip`). See
// IPListTable for matching, rendering and thread safety.

#include "database/IPListTable.h"

#include <string>

class BlackListingIPTable : public IPListTable {
public:
    // The row template is what Search renders each row from; start-up and
    // the pipeline pass none.
    explicit BlackListingIPTable(std::string rowTemplate = "");

    // The upgrade's rebuild of an older layout (see IPListTable::Migrate).
    void Migrate30();
};
