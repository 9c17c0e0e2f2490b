#pragma once
// Trusted clients (table `trusted_ip`): their recipients are not checked
// against the local domains and their mail passes without filtering. See
// IPListTable for matching, rendering and thread safety.

#include "database/IPListTable.h"

#include <string>

class TrustedIPTable : public IPListTable {
public:
    // The row template is what Search renders each row from; start-up and
    // the pipeline pass none.
    explicit TrustedIPTable(std::string rowTemplate = "");

    // The upgrade's rebuild of an older layout (see IPListTable::Migrate).
    void Migrate38();
};
