#pragma once
// The bypass list (table `bypass`): recipient addresses whose mail is
// delivered even when it is judged spam. Pages write group 10. See
// ValueListTable for lookups and thread safety.

#include "database/ValueListTable.h"

class BypassTable : public ValueListTable {
public:
    BypassTable();
};
