#pragma once
// Deletes the local domain of that id while it still is the domain shown
// (as stored); true when it did. An id no domain has deletes nothing.

#include <string>

bool DeleteDomain(int id, const std::string& shown);
