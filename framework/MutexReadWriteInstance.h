#pragma once
// The mutex of code that names its accesses as reads and writes. Both kinds
// take the same exclusive, recursive lock: readers exclude each other too,
// and a writer may take a read lock it already covers.

#include "framework/MutexInstance.h"

class MutexReadWriteInstance : public MutexInstance {
};
