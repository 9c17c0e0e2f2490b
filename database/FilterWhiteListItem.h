#pragma once
// A custom white rule: a mail it matches is let through. A rule never
// matches an empty text, so a rule with an empty value matches every mail
// whose searched text is not empty.
// See FilterListItem.
//
// Thread safety: immutable; safe for concurrent use.

#include "database/FilterListItem.h"

#include <string>
#include <utility>

class FilterWhiteListItem : public FilterListItem {
public:
    FilterWhiteListItem(int id, int emailHeaderTypeId, int searchTypeId, std::string description, std::string value)
        : FilterListItem(id, emailHeaderTypeId, searchTypeId, std::move(description), std::move(value),
                         EmptyText::kNeverMatches)
    {
    }
};
