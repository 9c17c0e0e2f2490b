#pragma once
// The black list of sender addresses and address patterns (table
// `black_listing`): a mail from such a sender is quarantined. Pages write
// group 9; rescuing a mail removes its sender by value. See ValueListTable
// for lookups and thread safety.

#include "database/ValueListTable.h"

#include <string>

class BlackListingTable : public ValueListTable {
public:
    BlackListingTable();

    using ValueListTable::Delete;
    // Deletes the row of group 9 with this value, in the one form of a list
    // value (DomainName::OfListValue) or in another form of it.
    void Delete(const std::string& value);
};
