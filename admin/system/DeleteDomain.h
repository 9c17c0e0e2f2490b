#pragma once
// Deletes the local domain whose id (decimal text) is given; anything but a
// decimal id deletes nothing. The domain list pages share it.

#include <string>

void DeleteDomain(const std::string& id);
