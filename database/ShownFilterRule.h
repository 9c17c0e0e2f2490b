#pragma once
// A custom filter rule as a page showed it: a write that carries it changes
// the rule's row only while the row still holds all of it.

#include <string>

struct ShownFilterRule {
    int emailHeaderTypeId = 0;
    int searchTypeId = 0;
    std::string description;
    std::string value;
};
