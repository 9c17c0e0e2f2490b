#pragma once
// A custom black rule: a mail it matches is quarantined. An empty text is
// searched like any other, so a rule with an empty value matches every mail.
// See FilterListItem.
//
// Thread safety: immutable; safe for concurrent use.

#include "database/FilterListItem.h"

#include <string>
#include <utility>

class FilterBlackListItem : public FilterListItem {
public:
    FilterBlackListItem(int id, int emailHeaderTypeId, int searchTypeId, std::string description, std::string value)
        : FilterListItem(id, emailHeaderTypeId, searchTypeId, std::move(description), std::move(value),
                         EmptyText::kSearched)
    {
    }
};
