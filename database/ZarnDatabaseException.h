#pragma once
// Raised when a table object is made while no database is in service (before
// start-up set the path, or after shutdown closed it). A SQLiteException, so
// every handler of database failures catches it too.

#include "database/SQLiteException.h"

class ZarnDatabaseException : public SQLiteException {
public:
    using SQLiteException::SQLiteException;
};
