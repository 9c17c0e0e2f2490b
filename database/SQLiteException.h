#pragma once
// A failed SQLite call: the call's name, its result code, SQLite's message
// and the SQL (with its literals masked). Thrown by value; copyable.

#include "framework/StdException.h"

class SQLiteException : public StdException {
public:
    using StdException::StdException;
};
