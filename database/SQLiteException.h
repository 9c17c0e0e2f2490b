#pragma once
// A failed SQLite call: the call's name, its result code, SQLite's message
// and the SQL (with its literals masked). Thrown by value; copyable.

#include "framework/StdException.h"

#include <string>

class SQLiteException : public StdException {
public:
    explicit SQLiteException(std::string message, int code = 0) : StdException(std::move(message)), m_code(code) {}

    // SQLite's result code (its primary part), 0 where none is known.
    [[nodiscard]] int GetCode() const { return m_code & 0xff; }

private:
    int m_code;
};
