#pragma once
// Deletes the local domain of that id; an id no domain has deletes nothing.

void DeleteDomain(int id);
